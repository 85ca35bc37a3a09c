// The relation lookup on any relation file, sender and recipient: the
// answer is a refusal, a bypass or "filter", and the lookup never reads
// past the file (the file is handed over without a NUL after it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "envelope/relations.h"
#include "fuzz_support.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::string sender(input.piece(fuzz::separator));
    std::string recipient(input.piece(fuzz::separator));
    std::string_view rest = input.rest();
    // An exactly sized heap copy, so that a read past it is caught.
    std::unique_ptr<char[]> file = std::make_unique<char[]>(rest.size());
    std::copy(rest.begin(), rest.end(), file.get());
    int answer = relation_lookup(std::string_view(file.get(), rest.size()), sender, recipient);
    fuzz::check(answer >= -1 && answer <= 1, "refuse, filter or bypass");
    return 0;
}
