/*
 * Writes the name file that the filter reads, and reads back the recipients it left there. Both
 * directions rely on one layout: client, HELO, sender, a blank line, then one recipient per line
 * from the fifth line on. Values pass through clean_value on the way in, so none can add a line
 * and shift that layout.
 */
#include "adapter/name_file_writer.h"

#include <algorithm>
#include <set>

namespace vorlix::adapter {

std::string clean_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    return out;
}

// Strips one pair of angle brackets, and only when both are there: "<>" becomes empty, while "<a"
// stays as it is.
std::string bare_address(std::string_view text) {
    std::string value = clean_value(text);
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
        return value.substr(1, value.size() - 2);
    return value;
}

// Outer brackets are removed first, so an address gets one pair whether or not it came with them.
// A colon marks IPv6, and the prefix is added only when missing: "::1" becomes "[IPv6:::1]".
std::string address_literal(std::string_view address) {
    std::string value = clean_value(address);
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']')
        value = value.substr(1, value.size() - 2);
    bool ipv6 = value.find(':') != std::string::npos;
    std::string literal = "[";
    if (ipv6 && value.compare(0, 5, "IPv6:") != 0) literal += "IPv6:";
    literal += value;
    literal += "]";
    return literal;
}

std::string name_file_text(const SmtpEnvelope& envelope) {
    std::string text = address_literal(envelope.client_address);
    std::string name = clean_value(envelope.client_name);
    // A blank inside the name would only move the start of the key; the
    // bombing defence keys on everything after the first blank anyway.
    if (!name.empty() && name != "unknown") text.append(" ").append(name);
    text.append("\r\n").append(clean_value(envelope.helo)).append("\r\n");
    // An empty sender still gives "<>", which keeps the line count fixed.
    text.append("<").append(bare_address(envelope.sender)).append(">\r\n\r\n");
    for (const std::string& recipient : envelope.recipients)
        text.append(bare_address(recipient)).append("\r\n");
    return text;
}

// CR LF, a lone CR and a lone LF each end one line, and empty lines are kept: "a\r\n\r\nb" gives
// "a", "" and "b". A final line end adds no empty line. The views point into `text`, which must
// outlive them.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end;
        if (start < text.size() && text[start] == '\r') ++start;
        if (start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

std::vector<std::string> listed_recipients(std::string_view name_file) {
    std::vector<std::string_view> lines = text_lines(name_file);
    std::vector<std::string> recipients;
    // Index 4 skips the four lines before the recipients; a file with fewer lines gives an empty
    // list.
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty()) recipients.emplace_back(lines[i]);
    return recipients;
}

// Compares bare addresses exactly, case included, but returns the original spelling in the
// original order. Duplicates in `original` all stay, and a listed address that was not in
// `original` is ignored.
std::vector<std::string> kept_recipients(const std::vector<std::string>& original,
                                         std::string_view name_file) {
    std::vector<std::string> listed = listed_recipients(name_file);
    std::set<std::string> still(listed.begin(), listed.end());
    std::vector<std::string> kept;
    std::copy_if(original.begin(), original.end(), std::back_inserter(kept),
                 [&](const std::string& r) { return still.count(bare_address(r)) != 0; });
    return kept;
}

}  // namespace vorlix::adapter
