// The NTS readers on any bytes. The first byte chooses: even, the bytes are a key exchange's
// answer; odd, the extension fields of an NTP datagram after its header, checked as a reply to
// a session's request. An answer read as whole holds a cookie and ends within the bytes, and
// reads the same from its own bytes alone; fields read as whole tile the datagram and write
// back as they were; no reply without the server's key is ever taken as authenticated.

#include <cstdint>
#include <cstring>
#include <span>

#include "core/ntp.hpp"
#include "core/nts.hpp"
#include "fuzz_check.hpp"
#include "platform/nts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kronlog;
    if (size == 0)
        return 0;
    const bool fields = data[0] & 1;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    if (!fields) {
        const nts_ke_answer a = parse_nts_ke_answer(bytes);
        require(a.used <= bytes.size(), "an answer ends past its bytes");
        if (a.status == nts_ke_status::ok) {
            require(!a.cookies.empty(), "an answer without a cookie was taken");
            const nts_ke_answer again = parse_nts_ke_answer(bytes.first(a.used));
            require(again.status == nts_ke_status::ok && again.cookies == a.cookies &&
                        again.server == a.server && again.port == a.port,
                    "an answer reads otherwise from its own bytes");
        }
        return 0;
    }

    nts_bytes datagram(ntp_packet_size, 0);
    datagram.insert(datagram.end(), bytes.begin(), bytes.end());
    if (const auto read = parse_fields(datagram, ntp_packet_size)) {
        nts_bytes again(ntp_packet_size, 0);
        for (const nts_field& f : *read) {
            require(f.at == again.size(), "fields do not follow each other");
            append_field(again, f.type, f.body);
            if (f.type == nts_field_authenticator)
                if (const auto sealed = parse_authenticator(f.body))
                    require(sealed->nonce.data() >= f.body.data() &&
                                sealed->ciphertext.data() + sealed->ciphertext.size() <=
                                    f.body.data() + f.body.size(),
                            "an authenticator's parts lie outside it");
        }
        require(again == datagram, "fields do not write back as they were read");
    }
    nts_session s;
    s.c2s.fill(1);
    s.s2c.fill(2);
    nts_uid uid{};
    uid.fill(3);
    for (const bool nak : {false, true}) {
        const ntp_status status = check_nts_reply(s, datagram, uid, nak);
        require(status != ntp_status::ok, "a reply sealed without the server's key was taken");
        require(s.cookies.empty(), "a refused reply gave cookies");
    }
    return 0;
}
