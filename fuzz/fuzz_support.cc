/*
 * Provides one temporary directory per process and builds contexts that log into it. put_file and
 * quiet_context both go through scratch_directory, whose first call creates the directory, so a
 * target needs no setup of its own.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace vorlix::fuzz {

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlix-fuzz-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable,
        // NUL-terminated buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path = name.data();
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratch_directory() {
    static const Scratch scratch;
    return scratch.path;
}

std::string put_file(const std::string& name, std::string_view bytes) {
    std::string path = scratch_directory() + "/" + name;
    // Truncating drops what a longer earlier input left, and the stream closes on return, before
    // the caller uses the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

RunContext quiet_context(bool log) {
    RunContext context;
    context.logs.filter_path = put_file("vorlix.log", "");
    context.logs.error_path = put_file("vorlix_error.log", "");
    context.logs.time_text = "Tue Dec 22 11:31:41 2026\n";
    context.logs.log = log;
    context.logs.log_errors = log;
    context.current_directory = scratch_directory();
    context.program_directory = scratch_directory() + "/";
    return context;
}

}  // namespace vorlix::fuzz
