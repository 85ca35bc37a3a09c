/*
 * Calls key_check_stage directly on hand-built contexts, without files or settings on disk. Each
 * context carries a message, the offset where its body starts and the markers an address line
 * would have left. The tests check whether the stage ends the run, with which outcome and text,
 * and which bytes it searches for the key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/address_stage.h"

namespace vorlix {
namespace {

// body_start is passed in rather than computed, so it must agree with the header in `message`,
// unless a case sets it off on purpose.
RunContext context_with(const std::string& message, std::int64_t body_start,
                        AddressMarkers markers) {
    RunContext context;
    context.envelope.sender = "s@x.org";
    // Eight NUL bytes follow the text in the buffer, while message_length counts the text alone.
    context.message.buffer = message + std::string(8, '\0');
    context.message.message_length = static_cast<std::int32_t>(message.size());
    context.facts.body_start = body_start;
    context.markers = std::move(markers);
    return context;
}

// 12 characters and two line ends make 16 bytes, hence the 16 passed as body start. The header
// itself holds "key", so a search from byte 0 would find it in every row.
const std::string header = "Subject: key\r\n\r\n";

TEST(KeyCheckStage, WhiteKeyTexts) {
    struct Row {
        std::int32_t check_relations;
        std::int32_t bypassed_count;
        std::string want;
    };
    const std::string start = "White Key dedected: No filter activated for mail from <s@x.org>\n";
    // bypassed_count shows in the text only with check_relations on: 4 is ignored in the second
    // row, 2 is printed in the third.
    const std::vector<Row> rows = {
        {0, 0, start + "Message keept.\n\n"},
        {0, 4, start + "Message keept.\n\n"},
        {1, 2, start + "Message keept. sent to 2 recipients\n\n"},
        {1, 0, start + "Message keept. But not sent by relation\n\n"},
    };
    for (const Row& row : rows) {
        RunContext context = context_with(header + "the key\r\n", 16, {true, false, true, "key"});
        context.settings.check_relations = row.check_relations;
        context.bypassed_count = row.bypassed_count;
        StageResult result = key_check_stage(context);
        EXPECT_EQ(result.kind, StageResult::Kind::finish);
        EXPECT_EQ(result.outcome, Outcome::white_key);
        EXPECT_EQ(result.verdict_text, row.want);
    }
}

TEST(KeyCheckStage, Decisions) {
    struct Row {
        const char* name;
        AddressMarkers markers;
        std::string body;
        bool ends;
        Outcome outcome;
    };
    const std::vector<Row> rows = {
        {"no marker", {false, true, false, "k"}, "nothing", false, Outcome::final_accept},
        {"/KEY found", {true, true, false, "k"}, "a k b", false, Outcome::final_accept},
        {"/KEY missing with /NL", {true, true, false, "k"}, "none", true, Outcome::self_mailing},
        {"/KEY missing without /NL",
         {true, false, false, "k"},
         "none",
         false,
         Outcome::final_accept},
        {"/WKEY found", {true, false, true, "k"}, "a k b", true, Outcome::white_key},
        {"/WKEY and /NL missing", {true, true, true, "k"}, "none", true, Outcome::self_mailing},
        {"absent key", {true, false, true, std::nullopt}, "a k b", false, Outcome::final_accept},
        {"absent key with /NL",
         {true, true, false, std::nullopt},
         "a k b",
         true,
         Outcome::self_mailing},
        {"empty key", {true, false, true, ""}, "a k b", false, Outcome::final_accept},
    };
    for (const Row& row : rows) {
        RunContext context = context_with(header + row.body, 16, row.markers);
        StageResult result = key_check_stage(context);
        EXPECT_EQ(result.ends_run(), row.ends) << row.name;
        // Rows that go on carry final_accept only to fill the field; it is not compared.
        if (row.ends) {
            EXPECT_EQ(result.outcome, row.outcome) << row.name;
        }
    }
    RunContext context = context_with(header + "none", 16, {true, true, false, "k"});
    EXPECT_EQ(key_check_stage(context).verdict_text,
              "Score : No self mailing allowed for <s@x.org>\nMessage rejected\n\n");
}

TEST(KeyCheckStage, WindowIsTheBodyOnly) {
    // The key in the header is not looked at; neither are bytes after the
    // examined length.
    RunContext in_header =
        context_with("Subject: k\r\n\r\nbody text", 14, {true, false, true, "k"});
    EXPECT_FALSE(key_check_stage(in_header).ends_run());
    RunContext past_end = context_with("Subject: x\r\n\r\nbody k", 14, {true, false, true, "k"});
    // The text has 20 bytes; 18 leaves "body" and puts the "k" outside, though it is still in the
    // buffer.
    past_end.message.message_length -= 2;
    EXPECT_FALSE(key_check_stage(past_end).ends_run());
    // The body start of 30 lies beyond the 20 bytes of text, so the window is empty and the key
    // counts as missing.
    RunContext no_body = context_with("Subject: x\r\n\r\nbody k", 30, {true, true, false, "k"});
    EXPECT_EQ(key_check_stage(no_body).outcome, Outcome::self_mailing);
}

}  // namespace
}  // namespace vorlix
