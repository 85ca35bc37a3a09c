// One pattern line against one text, with every operator: the first byte
// picks the operator (or leaves the line as the fuzzer wrote it), and the
// plain and the indexed search of the text must give the same score and
// the same pattern.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "lists/pattern_match.h"

using namespace vorlix;

namespace {

// The nine operators and one that is none of them.
constexpr std::string_view operators = "=*UwWBb@!?";

std::int32_t match(const std::string& line_text, std::string_view text, PatternText::Index index,
                   std::string& line, LastPattern& last) {
    line = line_text;
    PatternText pattern_text(text, index);
    return match_pattern_line(pattern_text, std::span<char>(line.data(), line.size()), last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::uint8_t choice = input.byte();
    std::string line_text(input.piece(fuzz::separator));
    std::string_view text = input.rest();
    if (choice < operators.size() * 16) {
        // score ":" operator pattern, the score from the choice's high bits.
        line_text = std::to_string(static_cast<int>(choice / operators.size()) - 2) + ":" +
                    operators[choice % operators.size()] + line_text;
    }

    std::string plain_line, indexed_line;
    LastPattern plain_last, indexed_last;
    std::int32_t plain = match(line_text, text, PatternText::Index::never, plain_line, plain_last);
    std::int32_t indexed =
        match(line_text, text, PatternText::Index::always, indexed_line, indexed_last);
    fuzz::check(plain == indexed, "plain and indexed search agree");
    fuzz::check(plain_last.text == indexed_last.text, "plain and indexed show one pattern");
    fuzz::check(plain_line == indexed_line, "plain and indexed leave one line");
    return 0;
}
