# The million-line lists of the benchmarks, the same bytes on every run:
# an address list (36 MB) of whole addresses, domains and subdomains, and a
# body list (22 MB) of random lower-case patterns of 14 to 19 letters with
# every kind of marker, none of which a benchmark's message matches.
# Source it, then: million_address_list FILE, million_body_list FILE.

million_address_list() {
    awk 'BEGIN {
        for (i = 0; i < 1000000; ++i) {
            n = sprintf("%07d", i)
            if (i % 3 == 0) printf "10:<user%s@Example%s.com>\r\n", n, n
            else if (i % 3 == 1) printf "20:@mail.domain%s.example.org>\r\n", n
            else printf "-5:!Subdomain%s.example.net>\r\n", n
        }
    }' >"$1"
}

million_body_list() {
    awk 'BEGIN {
        srand(2); ops = "=UWB@!*wb"
        for (i = 0; i < 1000000; ++i) {
            p = ""; k = 14 + int(rand() * 6)
            for (j = 0; j < k; ++j) p = p sprintf("%c", 97 + int(rand() * 26))
            printf "5:%s%sq\r\n", substr(ops, i % 9 + 1, 1), p
        }
    }' >"$1"
}
