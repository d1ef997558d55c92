// Runs kronlog, or a small program to compare it with, in a pseudo-terminal of 80 x 25, as a
// user's xterm would, but without the right to set the clock, and reads back what it draws.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "vt_screen.hpp"

namespace kronlog::bench {

struct pty_run {
    pid_t pid = -1;       // the program's own: setpriv execs it in place
    int master = -1;      // the terminal's side of the pseudo-terminal
    std::string dir;      // the working directory made for this run
    long long bytes = 0;  // everything the program has written so far
    bool ended = false;   // the terminal side has seen the program close it
    vt_screen screen;
};

// The binary built with the benchmarks, or the one named by --kronlog PATH in argv; the option
// is taken out of argv.
std::string kronlog_binary(int& argc, char** argv);

// A fresh empty directory under $TMPDIR (or /tmp); exits the benchmark if none can be made.
std::string make_run_dir();

// Starts binary in run.dir with TERM=xterm-256color and, if tz is not null, TZ=tz, under setpriv
// without CAP_SYS_TIME. Every program is started the same way, so that start-up times compare
// like with like.
void start_program(pty_run& run, const std::string& binary, const char* tz);

// Reads what the program writes within timeout_ms (at most one read) and feeds it to run.screen.
// Returns the number of bytes read: 0 when nothing came, -1 once the terminal has closed.
// *at, if given, is set to CLOCK_REALTIME just after the read.
long read_output(pty_run& run, int timeout_ms, double* at = nullptr);

// One read, as read_output makes it, into buf without feeding the screen.
long read_raw(pty_run& run, int timeout_ms, char* buf, std::size_t size, double* at = nullptr);

// Reads until done() holds or timeout_ms passes; false on timeout or when the program has gone.
bool read_until(pty_run& run, const std::function<bool()>& done, int timeout_ms);

void send_keys(pty_run& run, std::string_view keys);

// Reads until done() holds or timeout_ms passes, feeding the screen a byte at a time and asking
// done() after each printable byte, so that a screen shown only for a moment (and overwritten
// within the same read) is still seen. false on timeout or when the program has gone.
bool read_until_seen(pty_run& run, const std::function<bool()>& done, int timeout_ms);

// Reads until the program closes the terminal and reaps it (killing it if it has not ended
// within timeout_ms). Returns the wait status, or -1 if it had to be killed.
int finish_program(pty_run& run, int timeout_ms);

// Removes run.dir and everything in it.
void remove_run_dir(pty_run& run);

// CLOCK_REALTIME and CLOCK_MONOTONIC in seconds, and CLOCK_REALTIME in nanoseconds.
double realtime_now();
double monotonic_now();
long long realtime_ns();

// Whether the menu is on the screen, with the live clock drawn beside it.
bool menu_shown(const vt_screen& vt);

[[noreturn]] void fail(const char* what);

}  // namespace kronlog::bench
