/*
 * Answers getaddrinfo and recvmsg from the state held by net(), or passes them to the system. A
 * lookup of a listed host is built from real numeric lookups chained into one list. A read of a
 * datagram is made for real and then has its control messages replaced, while a read of the error
 * queue can be made to find nothing.
 */
#include "net_faults.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

// After <ctime>, which it leans on for struct timespec.
#include <linux/errqueue.h>

#include "ns_time.hpp"
#include "platform/clock.hpp"

namespace kronlog::test {

net_faults& net() {
    static net_faults f;
    return f;
}

}  // namespace kronlog::test

using kronlog::test::net;

extern "C" {

int __real_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** res);
ssize_t __real_recvmsg(int fd, msghdr* msg, int flags);

int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** res) {
    for (const kronlog::test::host_answer& h : net().hosts) {
        if (!node || h.host != node)
            continue;
        if (h.addresses.empty())
            return h.error;
        // The caller's family, socket type and other flags still apply; AI_NUMERICHOST keeps the
        // real call from asking a name server.
        addrinfo numeric = hints ? *hints : addrinfo{};
        numeric.ai_flags |= AI_NUMERICHOST;
        addrinfo* first = nullptr;
        addrinfo** tail = &first;
        for (const std::string& a : h.addresses) {
            if (const int rc = __real_getaddrinfo(a.c_str(), service, &numeric, tail)) {
                if (first)
                    ::freeaddrinfo(first);
                return rc;
            }
            // One address can give several entries, for instance one per socket type, so tail
            // moves to the end of the chain before the next lookup writes there.
            while (*tail)
                tail = &(*tail)->ai_next;
        }
        *res = first;
        return 0;
    }
    return __real_getaddrinfo(node, service, hints, res);
}

ssize_t __wrap_recvmsg(int fd, msghdr* msg, int flags) {
    const kronlog::test::net_faults& f = net();
    if ((flags & MSG_ERRQUEUE) && f.no_departure_stamps) {
        // The queue is emptied for real, one message a pass: a message left in it would keep poll
        // reporting POLLERR.
        for (;;) {
            alignas(cmsghdr) char control[256];
            msghdr drained{};
            drained.msg_control = control;
            drained.msg_controllen = sizeof control;
            if (__real_recvmsg(fd, &drained, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
                break;
        }
        errno = EAGAIN;
        return -1;
    }
    // The kernel overwrites msg_controllen with the length it used, so the caller's room is noted
    // before the read.
    const std::size_t room = msg->msg_controllen;
    const ssize_t n = __real_recvmsg(fd, msg, flags);
    if (n < 0 || (flags & MSG_ERRQUEUE) || f.arrival == kronlog::test::arrival_stamp::kernel)
        return n;
    // The datagram stays; its control messages are the test's alone.
    if (msg->msg_control)
        std::memset(msg->msg_control, 0, room);
    msg->msg_controllen = 0;
    const timespec at =
        kronlog::of_ns(kronlog::ns_of(kronlog::kernel_realtime()) + f.arrival_late_ns);
    const auto put = [&](int type, const void* data, std::size_t size) {
        if (room < CMSG_SPACE(size))
            return;
        // Set before CMSG_FIRSTHDR, which gives null while the length is less than one header.
        msg->msg_controllen = CMSG_SPACE(size);
        cmsghdr* c = CMSG_FIRSTHDR(msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = type;
        c->cmsg_len = CMSG_LEN(size);
        std::memcpy(CMSG_DATA(c), data, size);
    };
    if (f.arrival == kronlog::test::arrival_stamp::timestamping) {
        scm_timestamping ts{};
        ts.ts[0] = at;
        put(SCM_TIMESTAMPING, &ts, sizeof ts);
    } else if (f.arrival == kronlog::test::arrival_stamp::timestampns) {
        put(SCM_TIMESTAMPNS, &at, sizeof at);
    }
    return n;
}

}  // extern "C"
