/*
 * Fills a printf-like pattern from a list of typed values, taken strictly in order. The kind
 * stored in each value, not the letter after "%", decides how it is written.
 */
#include "core/format.h"

#include <cstdio>

namespace vorlix {

namespace {

void append_value(std::string& out, const FormatValue& value) {
    switch (value.kind) {
        case FormatValue::Kind::absent:
            out += "(null)";
            break;
        case FormatValue::Kind::text: {
            // Without a NUL, find gives npos and substr keeps the whole text.
            std::string_view t = value.text.substr(0, value.text.find('\0'));
            for (char c : t) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
            break;
        }
        case FormatValue::Kind::own_text:
            out += value.text.substr(0, value.text.find('\0'));
            break;
        case FormatValue::Kind::integer:
            out += std::to_string(static_cast<std::int32_t>(value.integer));
            break;
        case FormatValue::Kind::decimal: {
            char text[64];
            // snprintf cuts a number too long for the buffer to 63 characters.
            std::snprintf(text, sizeof text, "%.1f", value.decimal);
            out += text;
            break;
        }
    }
}

}  // namespace

std::string format_text(std::string_view pattern, std::initializer_list<FormatValue> values) {
    std::string out;
    out.reserve(pattern.size() + 32);
    const FormatValue* next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A "%" that ends the pattern has nothing after it and is copied as it is.
        if (c != '%' || i + 1 >= pattern.size()) {
            out.push_back(c);
            continue;
        }
        if (pattern[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // The loop's own ++i adds the last step: "%.1f" is 3 + 1 bytes, "%s" 1 + 1. A placeholder
        // with no value left is dropped from the output.
        std::size_t skip = pattern.compare(i, 4, "%.1f") == 0 ? 3 : 1;
        if (next != values.end()) append_value(out, *next++);
        i += skip;
    }
    return out;
}

}  // namespace vorlix
