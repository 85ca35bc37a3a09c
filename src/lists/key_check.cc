#include <array>
#include <string_view>

#include "core/format.h"
#include "lists/address_stage.h"
#include "message/key_search.h"

namespace vorlix {

namespace {

// The first body bytes, at most 512, from the examined part of the message.
std::string_view body_window(const RunContext& context) {
    const MessageBytes& buffer = context.message.buffer;
    std::int64_t length = context.message.message_length;
    std::int64_t start = context.facts.body_start.value_or(length);
    if (start < 0 || start > length || static_cast<std::size_t>(length) > buffer.size()) return {};
    std::string_view body(buffer.data() + start, static_cast<std::size_t>(length - start));
    return key_window(body);
}

struct WhiteKeyRow {
    bool (*applies)(const RunContext&);
    std::string_view text;  // "%s" the sender, "%i" `bypassed_count`
};

const std::array<WhiteKeyRow, 3> white_key_texts{{
    {[](const RunContext& c) { return c.settings.check_relations == 0; },
     "White Key dedected: No filter activated for mail from <%s>\nMessage keept.\n\n"},
    {[](const RunContext& c) { return c.bypassed_count != 0; },
     "White Key dedected: No filter activated for mail from <%s>\nMessage keept. sent to %i "
     "recipients\n\n"},
    {[](const RunContext&) { return true; },
     "White Key dedected: No filter activated for mail from <%s>\nMessage keept. But not sent by "
     "relation\n\n"},
}};

std::string white_key_text(const RunContext& context) {
    for (const WhiteKeyRow& row : white_key_texts)
        if (row.applies(context))
            return format_text(row.text, {context.envelope.sender, context.bypassed_count});
    return {};
}

}  // namespace

StageResult key_check_stage(RunContext& context) {
    const AddressMarkers& markers = context.markers;
    if (!markers.key_marker) return StageResult::go_on();
    // A marker without a key in double quotes, or with an empty key, has a
    // key that is never found: it never lets a message through.
    const bool found = markers.entry_key && key_search(body_window(context), *markers.entry_key);
    if (!found && markers.no_loop_marker) {
        return StageResult::finish(
            Outcome::self_mailing,
            format_text("Score : No self mailing allowed for <%s>\nMessage rejected\n\n",
                        {context.envelope.sender}));
    }
    if (found && markers.white_key)
        return StageResult::finish(Outcome::white_key, white_key_text(context));
    return StageResult::go_on();
}

}  // namespace vorlix
