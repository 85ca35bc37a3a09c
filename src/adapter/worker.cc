/*
 * Serves filter runs inside one long-lived process: a request frame arrives on the channel, the
 * filter runs on its two files, and the answer frame goes back before the next request is read.
 * The runs share the list cache. Running out of memory leaves this loop through the new-handler,
 * which sends a frame prepared at start and ends the process.
 */
#include "adapter/worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "adapter/filter_call.h"
#include "adapter/run_scores.h"
#include "adapter/worker_channel.h"
#include "lists/list_cache.h"
#include "platform/platform.h"
#include "run/effects.h"
#include "run/run.h"

namespace vorlix::adapter {

namespace {

// Made before the first run: the answer that the memory handler sends
// cannot allocate.
std::string* out_of_memory_frame = nullptr;

// Runs inside a failed operator new, so it sends the prepared bytes with a plain write; _exit
// skips destructors and exit handlers, which might allocate again.
[[noreturn]] void memory_ran_out() {
    if (out_of_memory_frame != nullptr) {
        [[maybe_unused]] ssize_t n =
            ::write(worker_channel_fd, out_of_memory_frame->data(), out_of_memory_frame->size());
    }
    ::_exit(70);
}

void limit_memory(std::uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory takes terabytes of address space.
    (void)bytes;
#else
    if (bytes == 0) return;
    rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

WorkerAnswer run_one(const std::string& filter, const WorkerRequest& request, ListCache& lists,
                     bool with_scores) {
    WorkerAnswer answer;
    // On an empty result the code stays at its default, not_started, and goes back with the error
    // set through this call.
    std::string resolved = resolved_filter(filter, answer.error);
    if (resolved.empty()) return answer;
    // The cut keeps the trailing slash: /opt/f/run gives /opt/f/.
    RunPlaces places{resolved.substr(0, resolved.rfind('/') + 1), platform::current_directory(),
                     &lists};
    if (!with_scores) {
        answer.code =
            vorlix::run_filter({request.name_file, request.message_file}, places, real_effects());
        return answer;
    }
    // The run's scores go back with its answer, for the status header.
    ScoreRecorder recorder;
    answer.code = vorlix::run_filter({request.name_file, request.message_file}, places,
                                     real_effects(), &recorder.trace());
    answer.status = scores_bytes(recorder.scores);
    return answer;
}

}  // namespace

int run_worker(const std::vector<std::string>& args) {
    if (args.size() != 4 || args[0] != worker_flag || (args[3] != "0" && args[3] != "1")) return 2;
    char* end = nullptr;
    std::uint64_t memory = std::strtoull(args[2].c_str(), &end, 10);
    // Refuses text without a leading number and text with anything behind it, such as 64k.
    if (end == args[2].c_str() || *end != '\0') return 2;
    WorkerAnswer failed;
    failed.code = WorkerAnswer::out_of_memory;
    // A whole frame, length prefix included, because the handler bypasses send_frame. It must be
    // complete before the handler is installed and the limit set.
    static std::string frame_bytes = [&] {
        std::string payload = answer_bytes(failed);
        auto length = static_cast<std::uint32_t>(payload.size());
        return std::string(reinterpret_cast<const char*>(&length), sizeof length) + payload;
    }();
    out_of_memory_frame = &frame_bytes;
    std::set_new_handler(memory_ran_out);
    limit_memory(memory);
    // Kept for the worker's whole life: each list is read again only when
    // its file changed.
    ListCache lists;
    std::string bytes;
    for (;;) {
        FrameEnd end =
            receive_frame(worker_channel_fd, bytes, std::chrono::steady_clock::time_point::max());
        // A broken channel ends the worker as a closed one does, with exit code 0.
        if (end != FrameEnd::frame) return 0;
        WorkerRequest request;
        if (!parse_request(bytes, request)) return 2;
        if (!send_frame(worker_channel_fd,
                        answer_bytes(run_one(args[1], request, lists, args[3] == "1"))))
            return 0;
    }
}

}  // namespace vorlix::adapter
