// The NTS key exchange: a TLS 1.3 client on a TCP connection, with GnuTLS.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/fileio.hpp"
#include "platform/nts.hpp"

namespace kronlog {

namespace {

// GnuTLS is loaded for a key exchange alone: linked, it would be loaded and set up at every
// start of kronlog, the menu's and every plain --ntp's too, for the runs that use NTS. Its
// functions are taken by their own declarations, so that a change of one is a build error.
#define KRONLOG_TLS_FUNCTIONS(X) \
    X(gnutls_alert_get) \
    X(gnutls_alert_get_name) \
    X(gnutls_alpn_get_selected_protocol) \
    X(gnutls_alpn_set_protocols) \
    X(gnutls_bye) \
    X(gnutls_certificate_allocate_credentials) \
    X(gnutls_certificate_free_credentials) \
    X(gnutls_certificate_set_x509_system_trust) \
    X(gnutls_certificate_set_x509_trust_file) \
    X(gnutls_credentials_set) \
    X(gnutls_deinit) \
    X(gnutls_error_is_fatal) \
    X(gnutls_global_deinit) \
    X(gnutls_global_init) \
    X(gnutls_handshake) \
    X(gnutls_handshake_set_timeout) \
    X(gnutls_init) \
    X(gnutls_prf_rfc5705) \
    X(gnutls_priority_set_direct) \
    X(gnutls_protocol_get_version) \
    X(gnutls_record_recv) \
    X(gnutls_record_send) \
    X(gnutls_record_set_timeout) \
    X(gnutls_server_name_set) \
    X(gnutls_session_get_verify_cert_status) \
    X(gnutls_session_set_verify_cert) \
    X(gnutls_strerror) \
    X(gnutls_transport_set_int2)

// Each listed function becomes a pointer member of the same name, typed from the header by
// decltype. The pointers stay null when the library cannot be loaded, so missing has to be checked
// before a call through them.
struct tls_api {
#define KRONLOG_TLS_POINTER(name) decltype(&::name) name = nullptr;
    KRONLOG_TLS_FUNCTIONS(KRONLOG_TLS_POINTER)
#undef KRONLOG_TLS_POINTER
    std::string missing;  // why it could not be loaded; empty when it was
};

tls_api load_tls() {
    tls_api api;
    // RTLD_NOW resolves the library's own symbols here, so that a broken installation shows as an
    // error now and not in the middle of an exchange. The handle is not closed, as the pointers
    // stay in use for the rest of the run.
    void* library = ::dlopen("libgnutls.so.30", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, which must not be added to a string.
        const char* why = ::dlerror();
        api.missing = std::string("GnuTLS cannot be loaded: ") + (why ? why : "libgnutls.so.30");
        return api;
    }
// Looks a function up by its own name, turned into a string by #name. The first one not found is
// the one reported, as "GnuTLS lacks gnutls_bye"; the lookups after it still run.
#define KRONLOG_TLS_LOOKUP(name)                                                              \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(library, #name));               \
    if (!api.name && api.missing.empty())                                                     \
        api.missing = "GnuTLS lacks " #name;
    KRONLOG_TLS_FUNCTIONS(KRONLOG_TLS_LOOKUP)
#undef KRONLOG_TLS_LOOKUP
    return api;
}

// The library, loaded at the first key exchange and kept for the rest of the run.
const tls_api& api() {
    // Initialized once, even with several threads calling. A failed load is kept too and not tried
    // again.
    static const tls_api loaded = load_tls();
    return loaded;
}

// Deadlines are counted on this clock because a step of the wall clock does not move it.
long long monotonic_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// What is left of the exchange's time, in milliseconds, at least 1.
int left_ms(long long deadline) {
    // Rounded down: 2,500,000 ns left give 2 ms, and 400,000 ns give 0, which becomes 1. Neither 0
    // nor a negative number may get out, as poll takes a negative timeout for no limit and GnuTLS
    // takes 0 for none.
    const long long ms = (deadline - monotonic_ns()) / 1'000'000;
    return ms > 0 ? static_cast<int>(ms) : 1;
}

// What error means depends on the status: a getaddrinfo code for a failed lookup, an errno for a
// failed connection, the code of the answer for a refused exchange.
ntp_outcome failed(ntp_status s, int error = 0, std::string detail = {}) {
    ntp_outcome o;
    o.status = s;
    o.error = error;
    // GnuTLS's words end in a full stop, which the line that tells them adds itself.
    while (!detail.empty() && detail.back() == '.')
        detail.pop_back();
    o.detail = std::move(detail);
    return o;
}

// A TCP connection to one of host's addresses within the time left, or -1 with the errno of the
// last failure in error.
int connect_to(const std::string& host, const std::string& port, long long deadline,
               ntp_outcome& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number; service names are not looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found)) {
        // These four codes say that the name has no usable address; other codes mean that the
        // lookup itself failed, and are kept for the message.
        why = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY || rc == EAI_FAMILY
                  ? failed(ntp_status::unknown_host)
                  : failed(ntp_status::lookup_failed, rc);
        return -1;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    int error = ETIMEDOUT;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the wait is left to
        // poll, which can be given a limit.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error = errno;
            ::close(fd);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int ready;
        // The time left is worked out again after a signal, so interruptions do not lengthen the
        // wait.
        do
            ready = ::poll(&p, 1, left_ms(deadline));
        while (ready < 0 && errno == EINTR);
        // A writable socket tells only that the attempt has ended, well or badly; SO_ERROR tells
        // which. Without an event it counts as a timeout.
        int so_error = ready == 1 ? 0 : ETIMEDOUT;
        socklen_t len = sizeof so_error;
        if (ready == 1)
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error == 0) {
            // GnuTLS waits on the socket itself, within the timeouts it is given.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // The caller owns the descriptor from here on; the ones that failed were closed in the
            // loop.
            return fd;
        }
        error = so_error;
        ::close(fd);
    }
    // The last address tried decides the status. ETIMEDOUT may come from the poll above or from
    // the kernel's own connection timeout, and both are told as a timeout.
    why = failed(error == ETIMEDOUT ? ntp_status::nts_ke_timeout : ntp_status::nts_ke_unreachable,
                 error);
    return -1;
}

// Whether host is a plain IPv4 or IPv6 address. The buffer is sized for the larger of the two, and
// the parsed bytes are not used.
bool is_address(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Why the server's certificate was refused, from the status its verification gave.
ntp_status certificate_refusal(unsigned status) {
    // The status is a set of bits and several may be set, so the order decides what is told: a
    // certificate both expired and of an unknown signer is reported as expired.
    if (status & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED))
        return ntp_status::nts_cert_expired;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        return ntp_status::nts_cert_other_name;
    if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA))
        return ntp_status::nts_cert_unknown_ca;
    return ntp_status::nts_cert_invalid;
}

// Pairs GnuTLS's global setup with its teardown. The && keeps a null gnutls_global_init from being
// called when loading failed, and the teardown runs only after a setup that succeeded. A copy
// would tear down twice, so copying is deleted.
struct tls_library {
    tls_library() : ok(api().missing.empty() && api().gnutls_global_init() == 0) {}
    ~tls_library() {
        if (ok)
            api().gnutls_global_deinit();
    }
    tls_library(const tls_library&) = delete;
    tls_library& operator=(const tls_library&) = delete;
    bool ok;
};

// Frees what was allocated by the time of a return. The session goes first, because it refers to
// the credentials set on it.
struct tls_guard {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    ~tls_guard() {
        if (session)
            api().gnutls_deinit(session);
        if (credentials)
            api().gnutls_certificate_free_credentials(credentials);
    }
};

// Has no default case, so that a compiler can warn when a new status is not handled. An incomplete
// answer ends up as malformed: here it means that the server stopped before the end or sent too
// much.
ntp_status ke_status(nts_ke_status s) {
    switch (s) {
    case nts_ke_status::ok:
        return ntp_status::ok;
    case nts_ke_status::error_record:
        return ntp_status::nts_ke_error;
    case nts_ke_status::warning_record:
        return ntp_status::nts_ke_warning;
    case nts_ke_status::no_protocol:
        return ntp_status::nts_no_protocol;
    case nts_ke_status::no_aead:
        return ntp_status::nts_no_aead;
    case nts_ke_status::no_cookies:
        return ntp_status::nts_no_cookies;
    case nts_ke_status::incomplete:
    case nts_ke_status::malformed:
    case nts_ke_status::unknown_critical:
        break;
    }
    return ntp_status::nts_ke_malformed;
}

// The key of one direction, exported from the TLS session as the key exchange defines it: the
// protocol (NTPv4), the algorithm and the direction (0 client to server, 1 the other way).
bool export_key(gnutls_session_t session, int direction, nts_key& key) {
    // Five bytes, the two 16-bit numbers with their high byte first. The last byte alone differs
    // between the directions, and it is enough to give two unrelated keys.
    const unsigned char context[] = {nts_protocol_ntpv4 >> 8, nts_protocol_ntpv4 & 0xff,
                                     nts_aead_siv_cmac_256 >> 8, nts_aead_siv_cmac_256 & 0xff,
                                     static_cast<unsigned char>(direction)};
    return api().gnutls_prf_rfc5705(session, std::strlen(nts_exporter_label), nts_exporter_label,
                              sizeof context, reinterpret_cast<const char*>(context), key.size(),
                              reinterpret_cast<char*>(key.data())) == 0;
}

}  // namespace

// Each step that fails writes its reason to r.outcome and returns; the guards then release what
// was acquired so far. The session in the result is meant for use only when the outcome is ok.
nts_ke_result nts_key_exchange(const nts_ke_plan& plan, const std::string& ntp_port) {
    nts_ke_result r;
    // GnuTLS sets itself up as it is loaded, unless GNUTLS_NO_IMPLICIT_INIT says not to; its
    // setting up is counted, so this one serves either way.
    const tls_library library;
    if (!library.ok) {
        r.outcome = failed(ntp_status::nts_tls_failed, 0,
                           api().missing.empty() ? "GnuTLS cannot be set up" : api().missing);
        return r;
    }
    // Counted from here, once the library is loaded and set up; the later waits take what is left
    // of it.
    const long long deadline = monotonic_ns() + plan.give_up_ns;
    // Declared after library, so that it is destroyed before it: the session and credentials must
    // be freed while GnuTLS is still set up.
    tls_guard tls;
    if (api().gnutls_certificate_allocate_credentials(&tls.credentials) != 0) {
        r.outcome = failed(ntp_status::nts_tls_failed, 0, "no memory");
        return r;
    }
    // The call for a file returns the number of certificates it took, so <= 0 covers a file that
    // cannot be read as well as one that holds none.
    if (plan.ca_file.empty()) {
        api().gnutls_certificate_set_x509_system_trust(tls.credentials);
    } else if (api().gnutls_certificate_set_x509_trust_file(tls.credentials, plan.ca_file.c_str(),
                                                      GNUTLS_X509_FMT_PEM) <= 0) {
        r.outcome = failed(ntp_status::nts_ca_unreadable);
        return r;
    }

    // On failure connect_to has already put the reason in r.outcome, and on success it leaves it
    // alone.
    const fd_guard sock(connect_to(plan.host, plan.port, deadline, r.outcome));
    if (sock.get() < 0)
        return r;

    api().gnutls_init(&tls.session, GNUTLS_CLIENT);
    // TLS 1.3 alone: the key exchange is defined on nothing older.
    api().gnutls_priority_set_direct(tls.session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
    api().gnutls_credentials_set(tls.session, GNUTLS_CRD_CERTIFICATE, tls.credentials);
    // The server name extension carries DNS names only, so it is left out for a numeric address.
    if (!is_address(plan.host))
        api().gnutls_server_name_set(tls.session, GNUTLS_NAME_DNS, plan.host.data(), plan.host.size());
    // Makes the verification part of the handshake, for names and addresses alike: a certificate
    // that does not chain to the trusted authorities or does not match the host ends it with
    // GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR, before any request is sent.
    api().gnutls_session_set_verify_cert(tls.session, plan.host.c_str(), 0);
    // The datum type has no const pointer, hence the cast.
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(nts_alpn)),
                        static_cast<unsigned>(std::strlen(nts_alpn))};
    api().gnutls_alpn_set_protocols(tls.session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    api().gnutls_transport_set_int2(tls.session, sock.get(), sock.get());
    api().gnutls_handshake_set_timeout(tls.session, static_cast<unsigned>(left_ms(deadline)));

    int rc;
    // An interruption or a warning alert is not fatal, and the handshake goes on where it stopped.
    do
        rc = api().gnutls_handshake(tls.session);
    while (rc < 0 && !api().gnutls_error_is_fatal(rc));
    if (rc < 0) {
        // The order matters: the alerts with a meaning of their own are picked out before the
        // branch that reports any other alert by its name.
        if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR)
            r.outcome = failed(certificate_refusal(api().gnutls_session_get_verify_cert_status(tls.session)));
        else if (rc == GNUTLS_E_UNSUPPORTED_VERSION_PACKET || rc == GNUTLS_E_NO_COMMON_KEY_SHARE ||
                 (rc == GNUTLS_E_FATAL_ALERT_RECEIVED &&
                  api().gnutls_alert_get(tls.session) == GNUTLS_A_PROTOCOL_VERSION))
            r.outcome = failed(ntp_status::nts_no_tls13);
        else if (rc == GNUTLS_E_FATAL_ALERT_RECEIVED &&
                 api().gnutls_alert_get(tls.session) == GNUTLS_A_NO_APPLICATION_PROTOCOL)
            r.outcome = failed(ntp_status::nts_not_ntske);
        else if (rc == GNUTLS_E_TIMEDOUT)
            r.outcome = failed(ntp_status::nts_ke_timeout);
        else if (rc == GNUTLS_E_NO_APPLICATION_PROTOCOL)
            r.outcome = failed(ntp_status::nts_not_ntske);
        else if (rc == GNUTLS_E_FATAL_ALERT_RECEIVED)
            r.outcome = failed(ntp_status::nts_tls_failed, 0,
                               std::string("the server's alert: ") +
                                   api().gnutls_alert_get_name(api().gnutls_alert_get(tls.session)));
        else
            r.outcome = failed(ntp_status::nts_tls_failed, 0, api().gnutls_strerror(rc));
        return r;
    }
    if (api().gnutls_protocol_get_version(tls.session) != GNUTLS_TLS1_3) {
        r.outcome = failed(ntp_status::nts_no_tls13);
        return r;
    }
    // A handshake can succeed with a server that ignores ALPN and selects nothing, so the choice
    // is checked before the request goes out. The name comes with a length and no terminating
    // null.
    gnutls_datum_t chosen{};
    if (api().gnutls_alpn_get_selected_protocol(tls.session, &chosen) != 0 ||
        std::string_view(reinterpret_cast<const char*>(chosen.data), chosen.size) != nts_alpn) {
        r.outcome = failed(ntp_status::nts_not_ntske);
        return r;
    }

    const nts_bytes request = nts_ke_request();
    // One call may take only part of the request, so sent moves on by what was accepted. After
    // AGAIN or INTERRUPTED nothing is skipped and the same bytes are offered again, as GnuTLS
    // requires.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = api().gnutls_record_send(tls.session, request.data() + sent,
                                             request.size() - sent);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n < 0) {
            r.outcome = failed(ntp_status::nts_tls_failed, 0, api().gnutls_strerror(static_cast<int>(n)));
            return r;
        }
        sent += static_cast<std::size_t>(n);
    }

    // The answer ends with its end-of-message record; a server that sends more than any answer
    // needs, or stops before the end, gives none.
    nts_bytes answer;
    nts_ke_answer a;
    for (;;) {
        // The whole answer is parsed anew after each read, so a record split between two reads
        // needs no special care. The first pass sees no bytes, and must find them incomplete for
        // the reading to begin. Past 65,536 bytes the loop stops; with reads of at most 4096 the
        // answer cannot grow beyond 69,632.
        a = parse_nts_ke_answer(answer);
        if (a.status != nts_ke_status::incomplete || answer.size() > 64 * 1024)
            break;
        // Set again at each turn from the time left, so that a server sending a few bytes at a
        // time cannot stretch the exchange by a full timeout for each of them.
        api().gnutls_record_set_timeout(tls.session, static_cast<unsigned>(left_ms(deadline)));
        std::uint8_t buffer[4096];
        const ssize_t n = api().gnutls_record_recv(tls.session, buffer, sizeof buffer);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n == GNUTLS_E_TIMEDOUT) {
            r.outcome = failed(ntp_status::nts_ke_timeout);
            return r;
        }
        // 0 is the end of the connection and the other negative values are errors. The status is
        // still incomplete then, and is refused below.
        if (n <= 0)
            break;
        answer.insert(answer.end(), buffer, buffer + n);
    }
    if (a.status != nts_ke_status::ok) {
        r.outcome = failed(ke_status(a.status), a.code);
        return r;
    }
    // The keys come out of the live TLS session, so they are exported before it is closed. Both
    // ends derive them on their own; they are not sent.
    if (!export_key(tls.session, 0, r.session.c2s) || !export_key(tls.session, 1, r.session.s2c)) {
        r.outcome = failed(ntp_status::nts_tls_failed, 0, "the keys cannot be exported");
        return r;
    }
    // Says that the client will send no more and does not wait for the server's answer. Its result
    // does not matter, as the cookies and keys are already here.
    api().gnutls_bye(tls.session, GNUTLS_SHUT_WR);
    r.session.ke_host = plan.host;
    r.session.ke_port = plan.port;
    // An answer without a server or a port falls back on each separately: with a port but no
    // server, the queries go to plan.host at the answer's port. A port of 0 stands for none given.
    r.session.ntp_host = a.server.empty() ? plan.host : a.server;
    r.session.ntp_port = a.port ? std::to_string(a.port) : ntp_port;
    r.session.cookies = std::move(a.cookies);
    // r.outcome has not been written on this path, so its default value has to mean ok.
    return r;
}

}  // namespace kronlog
