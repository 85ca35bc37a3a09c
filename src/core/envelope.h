// NAME
//   envelope - the SMTP envelope of one message, as the name file gives it
// SYNOPSIS
//   Envelope
// DESCRIPTION
//   Line 1 of the name file is the client's IPv4 address (optionally
//   followed by a blank and more text), line 2 the HELO name, line 3 the
//   MAIL FROM address in angle brackets, line 4 is empty, and every further
//   line is one recipient. In message-only mode the envelope stays empty
//   and the message header supplies the sender.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlix {

struct Envelope {
    std::string ip_line;
    std::string helo;
    std::uint32_t client_ip = 0;        // first octet in the high byte; 0 when malformed
    std::string ip_line_rest;           // the text after the first blank of the file
    std::optional<std::string> sender;  // without its angle brackets; absent or empty
    std::vector<std::string> recipients;
    std::int32_t recipient_count = 0;
    std::int32_t self_addressed = 0;  // 0 no, 2 first recipient, 1 a later one
};

}  // namespace vorlix
