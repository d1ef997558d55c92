// Runs a command under a system-call filter as a systemd unit loads one with an allow list and
// SystemCallErrorNumber=EPERM: every call of the given list is allowed, any other fails with
// EPERM, and no new privileges can be gained. The list is a file of names, one a line; a name
// this machine has no call of is passed over, as systemd passes it over.
//
//     under_syscall_filter LIST COMMAND [ARGUMENT]...
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: under_syscall_filter LIST COMMAND [ARGUMENT]...\n");
        return 125;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "under_syscall_filter: cannot read %s\n", argv[1]);
        return 125;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter || seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1) != 0) {
        std::fprintf(stderr, "under_syscall_filter: no filter\n");
        return 125;
    }
    for (std::string name; std::getline(list, name);) {
        const int call = seccomp_syscall_resolve_name(name.c_str());
        if (call == __NR_SCMP_ERROR)
            continue;
        if (const int rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0); rc != 0) {
            std::fprintf(stderr, "under_syscall_filter: cannot allow %s: %s\n", name.c_str(),
                         std::strerror(-rc));
            return 125;
        }
    }
    if (const int rc = seccomp_load(filter); rc != 0) {
        std::fprintf(stderr, "under_syscall_filter: cannot load the filter: %s\n",
                     std::strerror(-rc));
        return 125;
    }
    seccomp_release(filter);
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "under_syscall_filter: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
