// null_milter: the least that a libmilter milter costs the mail server,
// the floor beside vorlix-milter in bench/milter_throughput.sh. It asks
// for the steps and replies that vorlix-milter asks for on a unix socket
// (no reply before the end of the message, no DATA, unknown-command or
// end-of-header step), looks at nothing and accepts every message.
//
//   null_milter SOCKET      (unix:/path or inet:port@host)
#include <libmilter/mfapi.h>

#include <cstdio>

namespace {

sfsistat on_negotiate(SMFICTX*, unsigned long, unsigned long steps, unsigned long, unsigned long,
                      unsigned long* our_actions, unsigned long* our_steps, unsigned long* unused2,
                      unsigned long* unused3) {
    constexpr unsigned long wanted = SMFIP_NR_CONN | SMFIP_NR_HELO | SMFIP_NR_MAIL | SMFIP_NR_RCPT |
                                     SMFIP_NR_HDR | SMFIP_NR_EOH | SMFIP_NR_BODY | SMFIP_NOUNKNOWN |
                                     SMFIP_NODATA | SMFIP_NOEOH;
    *our_actions = 0;
    *our_steps = steps & wanted;
    *unused2 = *unused3 = 0;
    return SMFIS_CONTINUE;
}

sfsistat no_reply(SMFICTX*) {
    return SMFIS_NOREPLY;
}
sfsistat no_reply_args(SMFICTX*, char**) {
    return SMFIS_NOREPLY;
}
sfsistat on_connect(SMFICTX*, char*, _SOCK_ADDR*) {
    return SMFIS_NOREPLY;
}
sfsistat on_helo(SMFICTX*, char*) {
    return SMFIS_NOREPLY;
}
sfsistat on_header(SMFICTX*, char*, char*) {
    return SMFIS_NOREPLY;
}
sfsistat on_body(SMFICTX*, unsigned char*, size_t) {
    return SMFIS_NOREPLY;
}
sfsistat on_eom(SMFICTX*) {
    return SMFIS_ACCEPT;
}
sfsistat on_other(SMFICTX*) {
    return SMFIS_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: null_milter SOCKET\n");
        return 2;
    }
    smfiDesc description{};
    description.xxfi_name = const_cast<char*>("null_milter");
    description.xxfi_version = SMFI_VERSION;
    description.xxfi_connect = on_connect;
    description.xxfi_helo = on_helo;
    description.xxfi_envfrom = no_reply_args;
    description.xxfi_envrcpt = no_reply_args;
    description.xxfi_header = on_header;
    description.xxfi_eoh = no_reply;
    description.xxfi_body = on_body;
    description.xxfi_eom = on_eom;
    description.xxfi_abort = on_other;
    description.xxfi_close = on_other;
    description.xxfi_negotiate = on_negotiate;
    if (smfi_setconn(argv[1]) != MI_SUCCESS || smfi_register(description) != MI_SUCCESS ||
        smfi_opensocket(true) != MI_SUCCESS) {
        std::fprintf(stderr, "null_milter: cannot listen on %s\n", argv[1]);
        return 1;
    }
    std::fprintf(stderr, "null_milter: started on %s\n", argv[1]);
    return smfi_main() == MI_SUCCESS ? 0 : 1;
}
