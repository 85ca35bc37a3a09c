/*
 * Turns the filter's answer into the action for the mail server, names that action as a word and
 * prepares reply text for libmilter. Two answers depend on the settings: a refusal follows
 * on_refuse and a failed filter follows on_failure, while the other two map straight through.
 */
#include "milter/milter_config.h"

#include "adapter/name_file_writer.h"

namespace vorlix::milter {

MilterAction milter_action(adapter::FilterAnswer answer, const MilterConfig& config) {
    // Indexed by the numeric value of RefuseAction, so the entries must stay in the order of that
    // enum.
    static constexpr MilterAction refuse_actions[] = {
        MilterAction::reject,   // RefuseAction::reject
        MilterAction::tag,      // RefuseAction::tag
        MilterAction::discard,  // RefuseAction::discard
    };
    switch (answer) {
        case adapter::FilterAnswer::deliver:
            return MilterAction::accept;
        case adapter::FilterAnswer::deliver_rewritten:
            return MilterAction::accept_rewritten;
        case adapter::FilterAnswer::refuse:
            return refuse_actions[static_cast<int>(config.on_refuse)];
        case adapter::FilterAnswer::failed:
            return config.shared.on_failure == adapter::FailureAction::accept
                       ? MilterAction::accept
                       : MilterAction::tempfail;
    }
    return MilterAction::accept;
}

const char* action_name(MilterAction action) {
    switch (action) {
        case MilterAction::accept:
            return "accept";
        case MilterAction::accept_rewritten:
            return "accept-rewritten";
        case MilterAction::reject:
            return "reject";
        case MilterAction::tag:
            return "tag";
        case MilterAction::discard:
            return "discard";
        case MilterAction::tempfail:
            return "tempfail";
    }
    return "accept";
}

std::string reply_text(const std::string& text) {
    std::string out;
    for (char c : adapter::clean_value(text)) {
        out.push_back(c);
        // smfi_setreply treats "%" as a format character, so "50% spam" has to go out as "50%%
        // spam".
        if (c == '%') out.push_back('%');
    }
    return out;
}

}  // namespace vorlix::milter
