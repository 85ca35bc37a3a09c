// The index of a list: made of any text it opens, and names every line
// that may give a result for the sender or the text (every line that is
// not plain, and every plain line whose key fits), the same readied for
// many lookups (with the list, its long patterns by their first bytes,
// or without) as not; damaged anywhere, it opens or not and its lookups
// end, each line they name inside the list.
//   flags: the list's kind (low two bits); pieces: the list, the sender or
//   text; rest: damage, three bytes each (place, place, bits to flip).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/find.h"
#include "fuzz_support.h"
#include "lists/address_match.h"
#include "lists/list_index.h"
#include "lists/pattern_match.h"

using namespace vorlix;

namespace {

bool holds_nocase(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (equal_nocase(text.substr(i, needle.size()), needle)) return true;
    return false;
}

// Whether the line may give a result: only such lines must be named.
bool may_give_a_result(ListKind kind, std::string_view key, std::string_view line,
                       const LineFacts& facts) {
    if (kind == ListKind::address) {
        std::optional<AddressKey> plain = address_key_of(line, facts);
        return !plain || plain->text.size() > 255 || address_key_matches(key, *plain);
    }
    std::optional<std::string_view> pattern = pattern_of_line(line, facts);
    return !pattern || pattern->size() > 255 || holds_nocase(key, *pattern);
}

std::optional<std::vector<IndexedLine>> look_up(const ListIndex& index, ListKind kind,
                                                std::string_view key, const ListSource& list) {
    return kind == ListKind::address ? index.address_lines(key, list)
                                     : index.pattern_lines(key, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const auto kind = static_cast<ListKind>(input.byte() & 3);
    const std::string list(input.piece(fuzz::separator));
    const std::string key(input.piece(fuzz::separator));
    std::string_view damage = input.rest();

    const FileIdentity identity{1, 2, list.size(), 3, 4, 5, 6};
    std::string bytes = list;
    const ListSource source{list, -1, list.size()};
    std::optional<IndexImage> built = build_list_index(source, kind, identity);
    fuzz::check(built.has_value(), "an index is made");
    std::string image(built->view());
    std::optional<ListIndex> index = ListIndex::open(image, kind, identity);
    fuzz::check(index.has_value(), "an index opens");
    std::optional<std::vector<IndexedLine>> named = look_up(*index, kind, key, source);
    fuzz::check(named.has_value(), "an undamaged index is looked up");
    // Readied for many lookups, with the list (its long patterns by their
    // first bytes) and without, it names the same lines.
    for (const ListSource* with : {static_cast<const ListSource*>(nullptr), &source}) {
        ListIndex ready = *index;
        fuzz::check(ready.ready_for_many_lookups(with), "an undamaged index is readied");
        std::optional<std::vector<IndexedLine>> named_ready = look_up(ready, kind, key, source);
        fuzz::check(named_ready.has_value() && named_ready->size() == named->size() &&
                        std::equal(named->begin(), named->end(), named_ready->begin(),
                                   [](const IndexedLine& a, const IndexedLine& b) {
                                       return a.number == b.number && a.start == b.start &&
                                              a.length == b.length;
                                   }),
                    "a readied index names the same lines");
    }

    ListCursor cursor;
    ListLine line;
    std::size_t next = 0;
    while (split_list_line(bytes, cursor, line)) {
        const auto number = static_cast<std::uint32_t>(line.number);
        while (next < named->size() && (*named)[next].number < number) ++next;
        const bool is_named = next < named->size() && (*named)[next].number == number;
        if (is_named)
            fuzz::check((*named)[next].start == line.start && (*named)[next].length == line.length,
                        "a named line is where the list has it");
        if (may_give_a_result(kind, key, line.bytes(bytes), line.facts))
            fuzz::check(is_named, "every line that may give a result is named");
    }

    while (damage.size() >= 3 && !image.empty()) {
        const std::size_t at =
            ((static_cast<unsigned char>(damage[0]) << 8) | static_cast<unsigned char>(damage[1])) %
            image.size();
        image[at] = static_cast<char>(image[at] ^ (damage[2] | 1));
        damage.remove_prefix(3);
    }
    if (std::optional<ListIndex> damaged = ListIndex::open(image, kind, identity)) {
        for (bool readied : {false, true}) {
            if (readied && !damaged->ready_for_many_lookups(&source)) break;
            if (std::optional<std::vector<IndexedLine>> lines =
                    look_up(*damaged, kind, key, source))
                for (const IndexedLine& l : *lines)
                    fuzz::check(std::uint64_t{l.start} + l.length <= list.size(),
                                "a named line lies in the list");
        }
    }
    return 0;
}
