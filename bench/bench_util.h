// NAME
//   bench_util - what the scale benchmarks share
// SYNOPSIS
//   BenchDirectory, plain_read_seconds(path), seconds_per_iteration
// DESCRIPTION
//   BenchDirectory is a fresh directory under /tmp, made the current
//   directory while it lives, with files written into it. plain_read_seconds
//   is the mean cost of the floor of every row: open a file, read it whole
//   into memory, close it. A row times its own loop and reports the ratio
//   of one iteration to that floor as the counter "x_read".
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorlix::bench {

struct BenchDirectory {
    std::filesystem::path previous = std::filesystem::current_path();
    std::string path;
    BenchDirectory() {
        std::string pattern = "/tmp/vorlix-bench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path = ::mkdtemp(name.data()) ? name.data() : "/tmp";
        std::filesystem::current_path(path);
    }
    ~BenchDirectory() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path + "/" + name, std::ios::binary) << bytes;
    }
};

inline double plain_read_seconds(const std::string& path, int reads = 30) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(bytes);
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / reads;
}

// Times the benchmark loop; `report` sets "x_read" against `floor_seconds`.
class LoopTimer {
  public:
    LoopTimer() : start_(std::chrono::steady_clock::now()) {}
    void report(benchmark::State& state, double floor_seconds) const {
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start_;
        if (floor_seconds > 0 && state.iterations() > 0)
            state.counters["x_read"] =
                spent.count() / static_cast<double>(state.iterations()) / floor_seconds;
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace vorlix::bench
