#include "adapter/message_writer.h"

#include <cerrno>

#include "platform/fd.h"

namespace vorlix::adapter {

std::string crlf_lines(std::string_view text, bool& after_cr) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 1);
    for (char c : text) {
        if (c == '\n' && !after_cr) out.push_back('\r');
        out.push_back(c);
        after_cr = c == '\r';
    }
    return out;
}

void MessageWriter::write(std::string_view bytes) {
    if (error_ != 0) return;
    std::string out = crlf_lines(bytes, after_cr_);
    if (!platform::write_all(fd_, out)) {
        error_ = errno ? errno : EIO;
        return;
    }
    written_ += out.size();
}

}  // namespace vorlix::adapter
