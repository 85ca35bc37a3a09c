// Whole runs whose command line cannot even be copied: the run fails open.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::mask_times;
using testing::Sandbox;

TEST(Arguments, CopyThatFailsForWantOfMemoryDelivers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory needs more than the limit allows";
#else
    // Ten arguments of 128 KiB (the largest one argument may be) under a
    // data limit of 512 KiB: the executable starts, and the copy of the
    // arguments is the first thing that asks for more memory than that.
    Sandbox box;
    box.write("bin/vorlix.ini", crlf(testing::default_settings()));
    std::vector<std::string> arguments(10, std::string(131000, 'a'));
    testing::RunOptions options;
    options.internal_error_expected = true;
    options.in_child = [] {
        rlimit limit{512 * 1024, 512 * 1024};
        ::setrlimit(RLIMIT_DATA, &limit);
    };
    testing::RunResult result = box.run(arguments, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")), crlf("<TIME>\n internal_error 0 \n"));
#endif
}

}  // namespace
}  // namespace vorlix
