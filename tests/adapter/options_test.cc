// The option table parser shared by the three programs.
#include "adapter/options.h"

#include <gtest/gtest.h>

namespace vorlix::adapter {
namespace {

// Each row gives the long name, the short letter (0 for none), the name of the value, its default
// and the help text. An empty value name makes the option a plain switch.
const std::vector<OptionSpec> specs = {
    {"state-dir", 'd', "DIR", "/var/lib/vorlix", "state"},
    {"sender", 'f', "SENDER", "", "sender"},
    {"keep-spool", 0, "", "", "keep"},
};

// "--sender=" counts as given although its value is empty, which differs from an option left out.
// After "--" even "-a@x" is an operand.
TEST(Options, ReadsEveryFormAndStopsAtTheDoubleDash) {
    ParsedOptions p =
        parse_options(specs, {"-d", "/s", "--sender=", "--keep-spool", "--", "-a@x", "b@x"});
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.value(specs, "state-dir"), "/s");
    EXPECT_TRUE(p.has("sender"));
    EXPECT_EQ(p.value(specs, "sender"), "");
    EXPECT_TRUE(p.has("keep-spool"));
    EXPECT_EQ(p.operands, (std::vector<std::string>{"-a@x", "b@x"}));
    EXPECT_EQ(parse_options(specs, {"-f", ""}).value(specs, "sender"), "");
    EXPECT_EQ(parse_options(specs, {"-fx@y"}).value(specs, "sender"), "x@y");
    EXPECT_EQ(parse_options(specs, {}).value(specs, "state-dir"), "/var/lib/vorlix");
}

// The message uses the long name even when the short form was typed: "-d" is reported as
// --state-dir.
TEST(Options, NamesWhatIsWrong) {
    EXPECT_EQ(parse_options(specs, {"--bogus"}).error, "unknown option --bogus");
    EXPECT_EQ(parse_options(specs, {"-d"}).error, "option --state-dir needs a value");
    EXPECT_EQ(parse_options(specs, {"--keep-spool=1"}).error, "option --keep-spool takes no value");
}

// A bare number is in seconds, so "30" gives 30000 ms. M counts in units of 2^20: "10M" is
// 10485760 bytes. An unknown unit or an empty text gives nullopt, which stays distinct from a
// valid 0.
TEST(Options, DurationsAndSizes) {
    EXPECT_EQ(parse_duration_ms("30"), 30000);
    EXPECT_EQ(parse_duration_ms("1500ms"), 1500);
    EXPECT_EQ(parse_duration_ms("2m"), 120000);
    EXPECT_EQ(parse_duration_ms("2h"), std::nullopt);
    EXPECT_EQ(parse_duration_ms(""), std::nullopt);
    EXPECT_EQ(parse_size("10M"), 10u << 20);
    EXPECT_EQ(parse_size("0"), 0u);
    EXPECT_EQ(parse_size("1x"), std::nullopt);
}

}  // namespace
}  // namespace vorlix::adapter
