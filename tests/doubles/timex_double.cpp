// A stand-in for the C library's adjtimex and ntp_adjtime, preloaded into the real kronlog by the
// end-to-end tests of --apply: it answers every call from a state the test chooses and never
// passes one on, so no test can read or set this machine's tick and frequency through it (and
// every run is without CAP_SYS_TIME besides, so a call that slipped past it would be refused).
//
// KRONLOG_TEST_TIMEX_STATE names a file of "tick freq status" (status in hex), the kernel's
// state; without the file the state is tick 10000, freq 0, STA_UNSYNC. A setting that is taken
// writes its tick and freq there, as the kernel keeps them. KRONLOG_TEST_TIMEX_CALLS names a file
// each setting is appended to, taken or not: "modes=0x... tick=N freq=N". KRONLOG_TEST_TIMEX_REFUSE
// is the errno every setting gets (1, EPERM, as without the capability); unset, settings are
// taken.
#include <sys/timex.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

struct kernel_state {
    long tick = 10000;
    long freq = 0;
    unsigned status = STA_UNSYNC;
};

kernel_state read_state() {
    kernel_state s;
    const char* path = std::getenv("KRONLOG_TEST_TIMEX_STATE");
    if (std::FILE* f = path ? std::fopen(path, "r") : nullptr) {
        long tick = 0;
        long freq = 0;
        unsigned status = 0;
        if (std::fscanf(f, "%ld %ld %x", &tick, &freq, &status) == 3)
            s = {tick, freq, status};
        std::fclose(f);
    }
    return s;
}

void write_state(const kernel_state& s) {
    const char* path = std::getenv("KRONLOG_TEST_TIMEX_STATE");
    if (std::FILE* f = path ? std::fopen(path, "w") : nullptr) {
        std::fprintf(f, "%ld %ld %x\n", s.tick, s.freq, s.status);
        std::fclose(f);
    }
}

void record(const timex& t) {
    const char* path = std::getenv("KRONLOG_TEST_TIMEX_CALLS");
    if (std::FILE* f = path ? std::fopen(path, "a") : nullptr) {
        std::fprintf(f, "modes=0x%x tick=%ld freq=%ld\n", t.modes, t.tick, t.freq);
        std::fclose(f);
    }
}

int answer(timex* t) {
    if (!t) {
        errno = EFAULT;
        return -1;
    }
    kernel_state s = read_state();
    if (t->modes != 0) {
        record(*t);
        const char* refuse = std::getenv("KRONLOG_TEST_TIMEX_REFUSE");
        if (refuse && std::atoi(refuse) != 0) {
            errno = std::atoi(refuse);
            return -1;
        }
        if (t->modes & ADJ_TICK)
            s.tick = t->tick;
        if (t->modes & ADJ_FREQUENCY)
            s.freq = t->freq;
        write_state(s);
    }
    *t = timex{};
    t->tick = s.tick;
    t->freq = s.freq;
    t->status = static_cast<int>(s.status);
    return (s.status & STA_UNSYNC) ? TIME_ERROR : TIME_OK;
}

}  // namespace

extern "C" {
int adjtimex(timex* t) noexcept { return answer(t); }
int ntp_adjtime(timex* t) noexcept { return answer(t); }
}
