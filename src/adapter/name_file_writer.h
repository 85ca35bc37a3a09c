// NAME
//   name_file_writer - the name file that a mail server hands the filter
// SYNOPSIS
//   SmtpEnvelope, name_file_text(envelope), clean_value(text),
//   bare_address(text), address_literal(address), text_lines(text),
//   listed_recipients(name_file), kept_recipients(original, name_file)
// DESCRIPTION
//   name_file_text writes the envelope of one SMTP transaction in the
//   filter's layout, each line ended by CR LF: "[address] name", the HELO
//   name, "<sender>", an empty line, one line per recipient. An IPv6
//   client is written "[IPv6:...]" as in a Received: line; a client
//   without a name (empty, or Postfix's "unknown") gets the address alone,
//   so that no two unnamed clients share a key of the bombing defence.
//   CR, LF and NUL bytes are removed from every value, so that no value
//   can add or split a line. bare_address takes the angle brackets off an
//   address as an SMTP command gives it.
//   listed_recipients reads the recipients of a name file that the filter
//   rewrote (line 5 on); kept_recipients gives, in their order, the
//   original recipients whose line the rewritten file still lists.
// DIAGNOSTICS
//   None: every input gives a name file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlix::adapter {

struct SmtpEnvelope {
    std::string client_address;  // "192.0.2.1", "2001:db8::1" or "IPv6:2001:db8::1"
    std::string client_name;     // reverse name; "unknown" or empty when none
    std::string helo;
    std::string sender;                   // with or without angle brackets
    std::vector<std::string> recipients;  // with or without angle brackets
};

std::string clean_value(std::string_view text);
std::string bare_address(std::string_view text);
std::string address_literal(std::string_view address);

std::string name_file_text(const SmtpEnvelope& envelope);

// The lines of a text, each without its line end (CR LF, LF or CR alone).
std::vector<std::string_view> text_lines(std::string_view text);

std::vector<std::string> listed_recipients(std::string_view name_file);
std::vector<std::string> kept_recipients(const std::vector<std::string>& original,
                                         std::string_view name_file);

}  // namespace vorlix::adapter
