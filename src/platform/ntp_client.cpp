#include "platform/ntp_client.hpp"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.hpp"
#include "platform/fileio.hpp"

namespace kronlog {

namespace {

bool valid_port(std::string_view p) {
    if (p.empty() || p.size() > 5)
        return false;
    long v = 0;
    for (const char c : p) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}

// Arms timer to expire ns from now, on the kernel's monotonic clock.
void arm(int timer, long long ns) {
    itimerspec when{};
    ns = ns > 0 ? ns : 1;  // a zero it_value would disarm the timer instead
    when.it_value = {static_cast<std::time_t>(ns / 1'000'000'000),
                     static_cast<long>(ns % 1'000'000'000)};
    ::timerfd_settime(timer, 0, &when, nullptr);
}

bool expired(int timer) {
    std::uint64_t expirations = 0;
    return ::read(timer, &expirations, sizeof expirations) == sizeof expirations;
}

// A random transmit time, so that only the server that received a request can answer it.
ntp_time random_transmit() {
    ntp_time t = 0;
    while (t == 0) {
        const ssize_t n = ::getrandom(&t, sizeof t, 0);
        if (n == static_cast<ssize_t>(sizeof t))
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        // Without the kernel's randomness, the clock's own time, as a plain SNTP client sends.
        t = to_ntp(clock_now());
    }
    return t;
}

struct query {
    ntp_time transmit;
    timespec t1;
    bool answered;
    nts_uid uid;  // under NTS, the request's unique identifier
};

struct address_result {
    ntp_outcome refusal;  // the last reply the checks refused; status ok if none
    int error = 0;        // the socket's error that ended it, if one did
    int queries = 0;
    int replies = 0;
    ntp_sample best;
};

// The query whose transmit time the reply's origin holds, still unanswered, or nullptr.
query* answered_query(std::vector<query>& sent, std::span<const std::uint8_t> reply) {
    const std::optional<ntp_header> h = parse_ntp(reply);
    if (!h)
        return nullptr;
    for (query& q : sent)
        if (!q.answered && q.transmit == h->origin)
            return &q;
    return nullptr;
}

// A reply that answers no query still waiting: the first check it fails.
ntp_checked unmatched(std::span<const std::uint8_t> reply) {
    ntp_checked c;
    const std::optional<ntp_header> h = parse_ntp(reply);
    c.outcome.status = !h                                   ? ntp_status::too_short
                       : h->version < 1 || h->version > 4 ? ntp_status::bad_version
                       : h->mode != ntp_mode_server       ? ntp_status::not_server
                                                            : ntp_status::origin_mismatch;
    return c;
}

// What an NTS reply to q comes to, given what the plain checks made of it. A reply counts only
// if it is authenticated as the answer to q; a kiss-o'-death too, but for NTSN, which the server
// sends unauthenticated and which counts once it names the request. An unauthenticated kiss is
// no word of the server's, and the measurement goes on.
ntp_outcome nts_outcome(nts_session& s, std::span<const std::uint8_t> reply, const query& q,
                        const ntp_outcome& plain) {
    const bool kiss = is_kiss(plain.status);
    if (plain.status != ntp_status::ok && !kiss)
        return plain;
    const bool nak = plain.status == ntp_status::kiss_other &&
                     std::string_view(plain.kiss.data()) == "NTSN";
    const ntp_status auth = check_nts_reply(s, reply, q.uid, nak);
    if (auth != ntp_status::ok) {
        ntp_outcome o;
        o.status = auth;
        return o;
    }
    return plain;
}

// How the kernel stamps the socket's datagrams, as the socket allows: the software stamps of
// both the departure and the arrival where it can, else those of the arrival alone.
enum class stamps { none, arrival, both };

stamps ask_for_stamps(int sock) {
    const int both = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE |
                     SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                     SOF_TIMESTAMPING_OPT_TSONLY;
    if (::setsockopt(sock, SOL_SOCKET, SO_TIMESTAMPING, &both, sizeof both) == 0)
        return stamps::both;
    const int on = 1;
    if (::setsockopt(sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0)
        return stamps::arrival;
    return stamps::none;
}

// The kernel's software stamp among a message's control messages, or a zero instant.
timespec stamp_of(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        timespec t{};
        if (c->cmsg_type == SCM_TIMESTAMPING && c->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
            scm_timestamping ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            t = ts.ts[0];
        } else if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof t)) {
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
        }
        if (t.tv_sec != 0 || t.tv_nsec != 0)
            return t;
    }
    return {};
}

bool is_zero(const timespec& t) { return t.tv_sec == 0 && t.tv_nsec == 0; }

// The instant halfway from a to b, or a if b is not after it.
timespec midway(const timespec& a, const timespec& b) {
    const auto ns = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const long long from = ns(a);
    const long long to = ns(b);
    if (to <= from)
        return a;
    const long long mid = from + (to - from) / 2;
    return {static_cast<std::time_t>(mid / 1'000'000'000), static_cast<long>(mid % 1'000'000'000)};
}

// Takes the departure stamps waiting on the socket's error queue; the one of query number
// wanted (counted from 0, as the kernel counts the socket's datagrams) is returned, or a zero
// instant. The others are late and passed over.
timespec departure_stamp(int sock, unsigned wanted) {
    timespec found{};
    for (;;) {
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(sock, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return found;
        timespec stamp{};
        bool ours = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING &&
                c->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
                scm_timestamping ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                stamp = ts.ts[0];
            } else if (((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                        (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) &&
                       c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
                sock_extended_err e{};
                std::memcpy(&e, CMSG_DATA(c), sizeof e);
                ours = e.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && e.ee_data == wanted;
            }
        }
        if (ours)
            found = stamp;
    }
}

address_result measure_address(const addrinfo& ai, const ntp_plan& plan) {
    address_result r;
    const fd_guard sock(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                 ai.ai_protocol));
    if (sock.get() < 0) {
        r.error = errno;
        return r;
    }
    // Connected, the socket takes datagrams from the server alone, and reports the host's word
    // that nothing listens on the port as an error instead of leaving the wait to run out.
    if (::connect(sock.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
        r.error = errno;
        return r;
    }
    // The kernel's stamps leave out the time from the wire to the program and back: the wait
    // for the program to be run again after poll, and the system calls themselves.
    const stamps kernel = ask_for_stamps(sock.get());
    const fd_guard next_send(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    const fd_guard end(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (next_send.get() < 0 || end.get() < 0) {
        r.error = errno;
        return r;
    }

    int samples = plan.samples > 0 ? plan.samples : 1;
    std::vector<query> sent;
    sent.reserve(static_cast<std::size_t>(samples));
    int answered = 0;
    const auto send_next = [&]() -> bool {
        query q{random_transmit(), {}, false, {}};
        const ntp_packet header = ntp_request(q.transmit);
        nts_bytes request(header.begin(), header.end());
        if (plan.nts && !seal_nts_request(*plan.nts, request, q.uid)) {
            // No cookie left: the queries sent are all this address gets.
            samples = static_cast<int>(sent.size());
            if (samples == 0)
                r.refusal.status = ntp_status::nts_no_cookies;
            else if (r.replies > 0)
                arm(end.get(), plan.interval_ns);
            return samples > 0;
        }
        // Where the kernel gives no departure stamp, its clock right before the send.
        timespec departure = kernel_realtime();
        ssize_t n;
        do
            n = ::send(sock.get(), request.data(), request.size(), 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            r.error = errno;
            return false;
        }
        // On the loopback and most devices the stamp is taken within the send itself. A server
        // reads its T3 before its own send, and stamps T2 as the request arrives: a departure
        // stamped at the device would leave the way back longer than the way out by the
        // server's send, the clock seemingly ahead by half of it (5 us on the loopback), and
        // the reading before the send the other way by half of this program's own. T1 is the
        // middle of the two, which splits the difference and is never after the departure, so
        // the bound still holds.
        if (kernel == stamps::both) {
            const timespec stamp = departure_stamp(sock.get(), static_cast<unsigned>(sent.size()));
            if (!is_zero(stamp))
                departure = midway(departure, stamp);
        }
        q.t1 = clock_at(departure);
        sent.push_back(q);
        r.queries = static_cast<int>(sent.size());
        if (static_cast<int>(sent.size()) < samples)
            arm(next_send.get(), plan.interval_ns);
        else if (r.replies > 0)
            arm(end.get(), plan.interval_ns);
        return true;
    };

    arm(end.get(), plan.give_up_ns);
    if (!send_next())
        return r;
    for (;;) {
        const bool all_sent = static_cast<int>(sent.size()) == samples;
        if (all_sent && answered == samples)
            return r;
        pollfd fds[3] = {{sock.get(), POLLIN, 0},
                         {next_send.get(), static_cast<short>(all_sent ? 0 : POLLIN), 0},
                         {end.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, -1);
        // Without the kernel's stamp, the reply's arrival is now, whatever is done next.
        const timespec woken = ready > 0 && (fds[0].revents & POLLIN) ? kernel_realtime()
                                                                      : timespec{};
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            r.error = errno;
            return r;
        }
        if (fds[0].revents & (POLLIN | POLLERR)) {
            // Departure stamps that came too late for their query are passed over.
            if (kernel == stamps::both)
                departure_stamp(sock.get(), ~0u);
            std::uint8_t buffer[2048];
            alignas(cmsghdr) char control[256];
            iovec io{buffer, sizeof buffer};
            msghdr msg{};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(sock.get(), &msg, 0);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                r.error = errno;
                return r;
            }
            if (n >= 0) {
                const timespec stamp = kernel == stamps::none ? timespec{} : stamp_of(msg);
                const timespec t4 = clock_at(!is_zero(stamp) ? stamp : woken);
                const std::span<const std::uint8_t> reply(buffer, static_cast<std::size_t>(n));
                query* q = answered_query(sent, reply);
                ntp_checked c = q ? check_ntp_reply(reply, q->transmit, q->t1, t4)
                                  : unmatched(reply);
                if (q && plan.nts)
                    c.outcome = nts_outcome(*plan.nts, reply, *q, c.outcome);
                if (q) {
                    q->answered = true;
                    ++answered;
                }
                if (c.outcome.status == ntp_status::ok) {
                    if (r.replies == 0 || c.sample.delay < r.best.delay)
                        r.best = c.sample;
                    ++r.replies;
                    // A server that answers keeps the measurement going: the wait for a valid
                    // reply starts again, and once every query is out, the last one's interval
                    // is what is left.
                    arm(end.get(), all_sent ? plan.interval_ns : plan.give_up_ns);
                } else {
                    r.refusal = c.outcome;
                    // The server asks to be left alone: it gets no more queries.
                    if (is_kiss(c.outcome.status))
                        return r;
                }
            }
        }
        if ((fds[2].revents & POLLIN) && expired(end.get()))
            return r;
        if ((fds[1].revents & POLLIN) && expired(next_send.get()) && !send_next())
            return r;
    }
}

}  // namespace

std::optional<ntp_server> parse_server(std::string_view text) {
    ntp_server s{std::string(text), ntp_default_port};
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        s.host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            s.port = rest.substr(1);
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        s.host = text.substr(0, colon);
        s.port = text.substr(colon + 1);
    }
    if (s.host.empty() || s.host.find_first_of("[]") != std::string::npos || !valid_port(s.port))
        return std::nullopt;
    return s;
}

ntp_measurement measure_ntp(std::string_view text, const ntp_plan& plan) {
    ntp_measurement m;
    const std::optional<ntp_server> server = parse_server(text);
    if (!server) {
        m.outcome.status = ntp_status::bad_server;
        return m;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(server->host.c_str(), server->port.c_str(), &hints, &found)) {
        if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY || rc == EAI_FAMILY) {
            m.outcome.status = ntp_status::unknown_host;
        } else {
            m.outcome.status = ntp_status::lookup_failed;
            m.outcome.error = rc;
        }
        return m;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

    ntp_outcome refusal;
    bool silent = false;
    int error = 0;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        const address_result r = measure_address(*ai, plan);
        // A kiss-o'-death at any query ends the measurement, whatever the replies before it:
        // the server has said its time is not to be used now.
        if (is_kiss(r.refusal.status)) {
            m.outcome = r.refusal;
            return m;
        }
        if (r.replies > 0) {
            char host[NI_MAXHOST] = "";
            ::getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST);
            m.address = host;
            m.best = r.best;
            m.replies = r.replies;
            m.queries = r.queries;
            return m;
        }
        if (r.refusal.status != ntp_status::ok)
            refusal = r.refusal;
        else if (r.error)
            error = r.error;
        else
            silent = true;
    }
    if (refusal.status != ntp_status::ok) {
        m.outcome = refusal;
    } else if (silent || !error) {
        m.outcome.status = ntp_status::no_reply;
    } else {
        m.outcome.status = ntp_status::unreachable;
        m.outcome.error = error;
    }
    return m;
}

}  // namespace kronlog
