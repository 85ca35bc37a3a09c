#include "lists/list_file.h"

namespace vorlix {

const ListTexts& list_texts(ListKind) {
    static const ListTexts texts{};
    return texts;
}

ListFile read_list_file(const RunContext&, ListKind) { return {}; }

bool split_list_line(std::string&, std::size_t&, std::int32_t&, ListLine&) { return false; }

}  // namespace vorlix
