// The base64 decoder into a separate buffer and in place (the body stage
// decodes over the body's own bytes): both give the same bytes, and the
// decoder never writes or reads past its input. Also the multipart check
// of an empty body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "message/body_prepare.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::string_view boundary = input.piece(fuzz::separator);
    std::string_view text = input.rest();

    std::vector<char> apart(text.size());
    Base64Decoding one = decode_base64_text(text, apart);
    fuzz::check(one.decoded <= text.size() && one.consumed <= text.size(),
                "decoding within the input");
    fuzz::check(one.decoded * 4 <= one.consumed * 3 + 3, "at most 3 bytes per 4 characters");

    std::string in_place(text);
    Base64Decoding two = decode_base64_text(in_place, in_place);
    fuzz::check(two.decoded == one.decoded && two.consumed == one.consumed, "in place like apart");
    fuzz::check(std::string_view(in_place).substr(0, two.decoded) ==
                    std::string_view(apart.data(), one.decoded),
                "in place gives the same bytes");

    std::int32_t score = multipart_body_empty(text, boundary, 7);
    fuzz::check(score == 0 || score == 7, "multipart check gives 0 or the score");
    return 0;
}
