// The signals kronlog watches while it holds the terminal: which of them end it, what their
// handlers record, how the terminal is given back when there is no time for ncurses, and how
// kronlog then ends by the signal that came.
#pragma once

#include <signal.h>
#include <termios.h>

namespace kronlog {

// What the handlers have recorded since the last look.
struct signal_news {
    int leaving = 0;       // the first signal (by number) that ends kronlog, or 0
    bool stop = false;     // Ctrl-Z: stop with the terminal given back
    bool resized = false;  // continued, or the window's size changed
};

// Installs the handlers; modes are the terminal's as kronlog found them, put back in haste by a
// crash or an overdue way out. False with errno set when the signals cannot be watched.
bool signals_install(const termios& modes);

// Puts back the default of every signal that signals_install took over.
void signals_restore();

// A descriptor that becomes readable when a signal has been recorded, for a wait to watch.
int signal_wake_fd();

// Takes what has been recorded: work that no handler may do is done by the caller.
signal_news signals_take();

// Whether kronlog was continued, since the last call, with keys waiting on standard input: keys
// typed while it was stopped, which it reads only once it goes on and would stamp late.
bool signals_take_keys_held();

// Stops the process as Ctrl-Z would have, and watches for the next Ctrl-Z once continued.
void stop_as_asked();

// Ends the process by sig as its default action would, with the status 128 + sig where the
// signal does not end it after all.
[[noreturn]] void end_by(int sig);

// Ignores one signal for as long as it lives.
class signal_ignored {
public:
    explicit signal_ignored(int sig);
    ~signal_ignored();
    signal_ignored(const signal_ignored&) = delete;
    signal_ignored& operator=(const signal_ignored&) = delete;

private:
    int sig_;
    struct sigaction old_ {};
};

}  // namespace kronlog
