// NAME
//   worker_channel - the frames between the milter and its workers
// SYNOPSIS
//   WorkerRequest, WorkerAnswer, send_frame(fd, bytes), receive_frame(fd,
//   bytes, deadline), request_bytes / parse_request, answer_bytes /
//   parse_answer
// DESCRIPTION
//   The milter and each of its workers share one stream socket. Each side
//   sends one frame at a time and waits for the other's: a request (the
//   name file and the message file, by absolute path) and its answer (how
//   the run ended, and the run's score lines for the status header). A
//   frame is its length (4 bytes, host order: both ends are one machine)
//   and that many bytes; a frame longer than max_frame ends the channel.
//   Answer codes: 0 to 255 the run's exit code; not_started when the
//   filter could not be run (`error` holds errno); out_of_memory when the
//   worker's memory ran out during the run.
// DIAGNOSTICS
//   send_frame is false when the other side is gone; receive_frame tells a
//   frame from an end of the channel, a broken frame and a timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::adapter {

constexpr std::size_t max_frame = 16 * 1024 * 1024;

struct WorkerRequest {
    std::string name_file;
    std::string message_file;
};

struct WorkerAnswer {
    static constexpr std::int32_t not_started = -1;
    static constexpr std::int32_t out_of_memory = -2;
    std::int32_t code = not_started;
    std::int32_t error = 0;
    std::string status;  // the run's scores, for the status header
};

bool send_frame(int fd, std::string_view bytes);

enum class FrameEnd { frame, closed, broken, timed_out };
// Waits until `deadline` (time_point::max(): no limit) for a whole frame.
FrameEnd receive_frame(int fd, std::string& bytes, std::chrono::steady_clock::time_point deadline);

std::string request_bytes(const WorkerRequest& request);
bool parse_request(std::string_view bytes, WorkerRequest& request);
std::string answer_bytes(const WorkerAnswer& answer);
bool parse_answer(std::string_view bytes, WorkerAnswer& answer);

}  // namespace vorlix::adapter
