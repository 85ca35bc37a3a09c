/*
 * Turns requests and answers into byte strings and moves them over a stream socket as
 * length-prefixed frames. A stream keeps no message borders, so sending and receiving both loop
 * over partial transfers until the whole length is through. A transfer that fails midway leaves
 * the stream inside a frame, and the channel cannot carry another one after that.
 */
#include "adapter/worker_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vorlix::adapter {

namespace {

std::string length_bytes(std::uint32_t length) {
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes;
}

// Reads `wanted` bytes into `out`; false at the end of the channel, on an
// error or when the deadline passes (`end` says which).
bool read_exactly(int fd, char* out, std::size_t wanted,
                  std::chrono::steady_clock::time_point deadline, FrameEnd& end) {
    std::size_t got = 0;
    while (got < wanted) {
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            // Rounded up, so that 0.3 ms left still polls for 1 ms instead of counting as passed.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                end = FrameEnd::timed_out;
                return false;
            }
            pollfd entry{fd, POLLIN, 0};
            // The cap keeps the wait within poll's int. After a capped wait or an interrupting
            // signal the loop works out the time left anew.
            int ready =
                ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
            if (ready < 0 && errno != EINTR) {
                end = FrameEnd::broken;
                return false;
            }
            if (ready <= 0) continue;
        }
        ssize_t n = ::recv(fd, out + got, wanted - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // An end before the first byte counts as closed; after 2 of the 4 length bytes, say,
            // it is broken.
            end = n == 0 && got == 0 ? FrameEnd::closed : FrameEnd::broken;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void put_int(std::string& out, std::int32_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

// The caller must make sure that 4 bytes lie at `at`; memcpy copes with any alignment.
std::int32_t get_int(std::string_view bytes, std::size_t at) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

}  // namespace

bool send_frame(int fd, std::string_view bytes) {
    // Refused before a byte goes out, with the same false as for a lost peer.
    if (bytes.size() > max_frame) return false;
    std::string frame = length_bytes(static_cast<std::uint32_t>(bytes.size()));
    frame.append(bytes);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL: a worker that is gone is an answer, not a SIGPIPE.
        ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

FrameEnd receive_frame(int fd, std::string& bytes, std::chrono::steady_clock::time_point deadline) {
    FrameEnd end = FrameEnd::frame;
    std::uint32_t length = 0;
    if (!read_exactly(fd, reinterpret_cast<char*>(&length), sizeof length, deadline, end))
        return end;
    // Checked before the buffer grows: a bad length could otherwise ask for nearly 4 GiB.
    if (length > max_frame) return FrameEnd::broken;
    bytes.assign(length, '\0');
    // The payload's count starts at zero again, so an end right after the length is reported as
    // closed, although the frame was cut short; it is turned into broken.
    if (!read_exactly(fd, bytes.data(), length, deadline, end))
        return end == FrameEnd::closed ? FrameEnd::broken : end;
    return FrameEnd::frame;
}

// A path cannot hold a zero byte, so one serves as the separator.
std::string request_bytes(const WorkerRequest& request) {
    return request.name_file + '\0' + request.message_file;
}

bool parse_request(std::string_view bytes, WorkerRequest& request) {
    std::size_t zero = bytes.find('\0');
    if (zero == std::string_view::npos) return false;
    request.name_file = std::string(bytes.substr(0, zero));
    request.message_file = std::string(bytes.substr(zero + 1));
    return request.message_file.find('\0') == std::string::npos;
}

std::string answer_bytes(const WorkerAnswer& answer) {
    std::string out;
    put_int(out, answer.code);
    put_int(out, answer.error);
    out += answer.status;
    return out;
}

bool parse_answer(std::string_view bytes, WorkerAnswer& answer) {
    // The two integers take 8 bytes; an answer of exactly 8 has an empty status.
    if (bytes.size() < 2 * sizeof(std::int32_t)) return false;
    answer.code = get_int(bytes, 0);
    answer.error = get_int(bytes, sizeof(std::int32_t));
    answer.status = std::string(bytes.substr(2 * sizeof(std::int32_t)));
    return answer.code >= WorkerAnswer::out_of_memory && answer.code <= 255;
}

}  // namespace vorlix::adapter
