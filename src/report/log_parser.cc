#include "report/log_parser.h"

#include "report/bytes.h"

namespace vorlix::report {

namespace {

// "<a@b>" as the address; a run with the message file alone logs the
// From: value in brackets of its own ("<<a@b>>").
std::string_view bare_sender(std::string_view text) {
    while (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        text = text.substr(1, text.size() - 2);
    return text;
}

// "[192.0.2.1] mail.example.org" as "192.0.2.1": the client's address
// without the name that follows it.
std::string_view client_address(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close != std::string_view::npos) return text.substr(1, close - 1);
    }
    return text.substr(0, text.find(' '));
}

// The recipient lines of the recipient relations (the plain "Mail to: "
// line of `log_all_recipients` has none of these ends).
constexpr std::string_view filtered_end = " filterd";
constexpr std::string_view bypassed_end = " sent without filtering. Bypassed by user relation.";
constexpr std::string_view refused_end = " not sent. Rejectet by user relation.";

}  // namespace

bool LogParser::in_period(TimeKey time) const {
    if (time == 0) return !period_.any();
    return (period_.since == 0 || time >= period_.since) &&
           (period_.until == 0 || time <= period_.until);
}

void LogParser::begin(TimeKey time) {
    if (block_.open) end();
    if (time == 0)
        time = last_time_;
    else
        last_time_ = time;
    block_.open = true;
    block_.time = time;
    block_.counting = in_period(time);
    block_.outcome = Outcome::none;
    block_.relations = block_.bypassed = block_.decided = false;
    block_.stage = block_.last_score = Stage::total_only;
    block_.sender = {};
    block_.client = {};
}

void LogParser::end() {
    Block& b = block_;
    b.open = false;
    if (!b.counting) return;
    Tally& t = tally_;
    ++t.messages;
    if (b.time == 0) {
        ++t.without_time;
    } else {
        if (t.first == 0 || b.time < t.first) t.first = b.time;
        if (b.time > t.last) t.last = b.time;
        if (t.days.empty() || *t.days.rbegin() != key_day(b.time)) t.days.insert(key_day(b.time));
    }
    Outcome outcome = b.outcome;
    // A refusal that reached a recipient by relation passed the message
    // to that recipient.
    if (outcome == Outcome::refused && b.bypassed) outcome = Outcome::rewritten;
    if (outcome == Outcome::delivered && b.relations) outcome = Outcome::rewritten;
    switch (outcome) {
        case Outcome::none:
            ++t.without_verdict;
            return;
        case Outcome::delivered:
            ++t.delivered;
            return;
        case Outcome::rewritten:
            ++t.rewritten;
            return;
        case Outcome::refused:
            break;
    }
    ++t.refused;
    Stage stage = b.decided ? b.stage : b.last_score;
    ++t.by_stage[static_cast<std::size_t>(stage)];
    count(t.refused_senders, b.sender.empty() ? std::string_view("<>") : b.sender);
    if (!b.client.empty()) count(t.refused_clients, b.client);
    if (b.time != 0) ++t.refused_by_hour[static_cast<std::size_t>(key_hour(b.time))];
}

void LogParser::score(Stage stage) {
    block_.last_score = stage;
}

void LogParser::list_line(ListKind list, std::string_view text) {
    if (block_.counting) count(tally_.list_lines[static_cast<std::size_t>(list)], text);
}

void LogParser::count(Counts& counts, std::string_view text) {
    if (lines_ == Lines::until_end_of_file)
        queue_.add(counts, text);
    else
        counts.add(text);
}

std::string_view LogParser::kept(std::string_view text, std::string& copy) const {
    if (lines_ == Lines::until_end_of_file) return text;
    copy.assign(text);
    return copy;
}

void LogParser::verdict(Outcome outcome) {
    if (block_.outcome != Outcome::none) return;
    block_.outcome = outcome;
    if (outcome == Outcome::refused && !block_.decided) {
        block_.stage = block_.last_score;
        block_.decided = true;
    }
}

void LogParser::line(std::string_view text) {
    if (text.empty()) {
        // The end of a verdict text, or the empty line alone of a run
        // whose recipients were all bypassed.
        if (!block_.open) begin(0);
        if (block_.outcome == Outcome::none) {
            block_.relations = true;
            verdict(Outcome::delivered);
        }
        end();
        return;
    }
    if (TimeKey time = run_time_key(text); time != 0) {
        begin(time);
        return;
    }
    if (starts(text, "Date and Time ")) {
        // A run with the message file alone logs no time of its own, only
        // the message's Date: value, which the sender wrote: the block is
        // put at the time of the run before it, and at its Date: value
        // only when the log has shown no time yet.
        begin(last_time_ != 0 ? 0 : date_line_key(text.substr(14)));
        return;
    }
    if (text.size() > 24) {
        // A block whose one write was cut short inside a line (a full
        // disk) has the next run's timestamp glued to its last piece.
        if (TimeKey time = run_time_key(text.substr(text.size() - 24)); time != 0) {
            begin(time);
            return;
        }
    }
    if (!block_.open) begin(0);
    switch (text[0]) {
        case 'A':
            if (starts(text, "AScore : ")) {
                score(Stage::address_list);
                list_line(ListKind::address, text.substr(9));
            }
            return;
        case 'N':
            if (starts(text, "NScore : ")) {
                score(Stage::sender_name_list);
                list_line(ListKind::sender_name, text.substr(9));
            } else if (starts(text, "No Loop allowed for ")) {
                score(Stage::loop);
            } else if (is(text, "No recipients left")) {
                score(Stage::relations);
                block_.relations = true;
                verdict(Outcome::refused);
            }
            return;
        case 'S':
            if (starts(text, "SScore : ")) {
                score(Stage::subject_list);
                list_line(ListKind::subject, text.substr(9));
            } else if (starts(text, "Sending IP-Adress: ")) {
                block_.client = kept(client_address(text.substr(19)), client_copy_);
            } else if (starts(text, "Score : ")) {
                std::string_view rest = text.substr(8);
                if (starts(rest, "No  body"))
                    score(Stage::no_body);
                else if (starts(rest, "No self mailing allowed for "))
                    score(Stage::self_mailing);
                else if (ends(rest, ", Empty Subject"))
                    score(Stage::empty_subject);
            }
            return;
        case 'B':
            if (starts(text, "BScore : ")) {
                std::string_view rest = text.substr(9);
                if (starts(rest, "Empty body ") || ends(rest, " Empty Body")) {
                    score(Stage::empty_body);
                } else {
                    score(Stage::body_list);
                    list_line(ListKind::body, rest);
                }
            }
            return;
        case 'D':
            if (starts(text, "Direct IP-Link[")) score(Stage::ip_link);
            return;
        case 'M':
            if (starts(text, "Mail From Address: ")) {
                block_.sender = kept(bare_sender(text.substr(19)), sender_copy_);
            } else if (starts(text, "Mail to: ")) {
                if (ends(text, bypassed_end)) {
                    block_.relations = block_.bypassed = true;
                } else if (ends(text, filtered_end) || ends(text, refused_end)) {
                    block_.relations = true;
                }
            } else if (is(text, "Message rejected")) {
                verdict(Outcome::refused);
            } else if (starts(text, "Message keept")) {
                // "Message keept. sent to N recipients" and "Message
                // keept. But not sent by relation": a white key with the
                // recipient relations in force.
                if (text.size() > 14) block_.relations = true;
                if (starts(text, "Message keept. sent to ")) block_.bypassed = true;
                verdict(Outcome::delivered);
            }
            return;
        case 'T':
            // The first total line stands where the total passed the trigger.
            if (starts(text, "Total Score : ") && !block_.decided) {
                block_.stage = block_.last_score;
                block_.decided = true;
            }
            return;
        default:
            return;
    }
}

void LogParser::end_of_file() {
    if (block_.open) end();
    queue_.flush();
}

}  // namespace vorlix::report
