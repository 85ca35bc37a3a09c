// The scores a worker hands back, and the status field made of them:
// hostile bytes in a hit never reach the field, and the channel's bytes
// are taken only as they were made.
#include "adapter/run_scores.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlix::adapter {
namespace {

using namespace std::string_literals;

std::string field(const RunScores& scores, bool refused) {
    return fold_value(status_field, status_words(scores, refused));
}

TEST(StatusField, NoCrLfOrNulReachesIt) {
    RunScores scores{true, 7, 99, {}, 0};
    for (const std::string& text : {"a\r\nX-Evil: 1"s, "b\0c"s, "\n"s, "d\re"s})
        scores.hits.push_back({"SScore", 1, text});
    scores.hits.push_back({"B\nScore", 2, "x"});
    // Through the channel, as a worker would send them.
    RunScores read;
    ASSERT_TRUE(parse_scores(scores_bytes(scores), read));
    for (const RunScores* s : {&scores, &read}) {
        std::string value = field(*s, false);
        EXPECT_EQ(value.find('\r'), std::string::npos) << value;
        EXPECT_EQ(value.find('\0'), std::string::npos) << value;
        // The only LF is a fold, before a blank.
        for (std::size_t at = value.find('\n'); at != std::string::npos;
             at = value.find('\n', at + 1))
            EXPECT_EQ(value[at + 1], ' ') << value;
        EXPECT_EQ(value,
                  "No, score=7 trigger=99 hits=SScore(1 a  X-Evil: 1)\n"
                  " SScore(1 b c) SScore(1  ) SScore(1 d e) B Score(2 x)");
    }
}

TEST(StatusField, TheChannelTakesOnlyWhatItMade) {
    RunScores scores{true, -50, 99, {{"AScore", -50, "alice@example.org"}}, 3};
    RunScores read;
    ASSERT_TRUE(parse_scores(scores_bytes(scores), read));
    EXPECT_EQ(field(read, true),
              "Yes, score=-50 trigger=99 hits=AScore(-50 alice@example.org)\n +3 more");
    for (const std::string& bytes :
         {""s, "1\0-5\0"s, "1\0x\0 99\0 0\0"s, "1\0-5\099\00\0AScore\0-50\0"s,
          "1\0-5\099\00\0AScore\0ten\0a\0"s, "1\0-5\099\00"s})
        EXPECT_FALSE(parse_scores(bytes, read)) << bytes;
}

}  // namespace
}  // namespace vorlix::adapter
