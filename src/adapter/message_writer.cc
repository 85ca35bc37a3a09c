/*
 * Normalises line ends while gathering output, so the byte count is that of the converted text.
 * The CR state lives across calls: "a\r" followed by "\nb\n" yields "a\r\nb\r\n".
 */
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
    written_ += out.size();
    pending_ += out;
    if (pending_.size() >= gather_limit) flush();
}

bool MessageWriter::flush() {
    // The first error is kept and never becomes 0, so later writes are dropped.
    if (error_ == 0 && !pending_.empty() && !platform::write_all(fd_, pending_))
        error_ = errno ? errno : EIO;
    pending_.clear();
    return error_ == 0;
}

}  // namespace vorlix::adapter
