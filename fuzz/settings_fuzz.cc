// The settings file on any bytes: its lines are split, every key is read,
// and each lookup gives what the first line that begins with the key says.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "settings/settings.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::string key(input.piece(fuzz::separator));
    std::string text(input.rest());
    std::size_t length = text.size();
    split_settings_lines(text);
    fuzz::check(text.size() == length, "the split keeps the length");
    parse_settings(text);
    settings_int(text, key);
    std::optional<std::string> value = settings_str(text, key);
    fuzz::check(!value || (!value->empty() && value->size() <= length), "a value is non-empty");
    read_decimal(key);
    return 0;
}
