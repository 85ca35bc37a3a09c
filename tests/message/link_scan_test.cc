// The search for a direct link to a numeric IPv4 address.
#include "message/link_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlix {
namespace {

// Each row gives a text and the link expected from it. The link runs from the prefix to the last
// octet, spelled as in the text, so a port or path after it is left out.
TEST(FindDirectIpLink, Table) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> want;  // the link as logged; none: no link
    };
    const std::vector<Row> rows = {
        {"with a path", "see http://10.0.0.1/index.html now", "http://10.0.0.1"},
        {"prefix in capitals keeps them", "HTTP://10.0.0.1/", "HTTP://10.0.0.1"},
        {"port after the last octet", "http://127.0.0.1:8080/", "http://127.0.0.1"},
        {"two-digit last octet", "http://1.2.3.10", "http://1.2.3.10"},
        {"zero octet", "http://1.2.3.0", "http://1.2.3.0"},
        {"last octet above 255", "http://1.2.3.256/", std::nullopt},
        {"last octet 400", "http://1.2.3.400", std::nullopt},
        {"first octet above 255", "http://300.1.1.1", std::nullopt},
        {"00 is not the single 0", "http://00.1.2.3", std::nullopt},
        {"01 reads as 1", "http://01.1.2.3", "http://01.1.2.3"},
        {"fourth octet ended by a dot", "http://1.2.3.4.example", "http://1.2.3.4"},
        {"four digits", "http://1234.5.6.7", std::nullopt},
        {"three octets at the end", "http://1.2.3", std::nullopt},
        {"https is not looked for", "https://10.0.0.1/", std::nullopt},
        {"host name first, IP link later", "http://example.com/ and http://10.1.2.3/",
         "http://10.1.2.3"},
        {"prefix at the very end", "look: http://", std::nullopt},
        {"too short", "http:/", std::nullopt},
        {"missing fourth octet", "http://1.2.3./", std::nullopt},
        {"empty octet", "http://1..2.3", std::nullopt},
        {"leading blank in an octet", "http:// 1.2.3.4", "http:// 1.2.3.4"},
        {"sign in an octet", "http://+1.2.3.4", "http://+1.2.3.4"},
        {"letters after digits in an octet", "http://1a.2.3.4", "http://1a.2.3.4"},
        {"NUL bytes are ordinary bytes", std::string("x\0http://1.2.3.4", 16), "http://1.2.3.4"},
        {"prefix inside the octets", "http://http://1.2.3.4", "http://1.2.3.4"},
    };
    for (const Row& row : rows) {
        std::optional<std::string_view> got = find_direct_ip_link(row.text);
        std::optional<std::string> text;
        // The result is only a view, so it is copied into a string while the row is alive; an
        // empty optional stays empty and matches std::nullopt.
        if (got) text = std::string(*got);
        EXPECT_EQ(text, row.want) << row.name;
    }
}

}  // namespace
}  // namespace vorlix
