// A private tmux server holding one 80 x 25 (or other) pane with an interactive shell, driven
// with send-keys and read back with capture-pane: the end-to-end tests see kronlog exactly as a
// user at a terminal would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kronlog::e2e {

using namespace std::chrono_literals;

// How long a test waits for a screen or a process before it gives up. Generous: the machines
// running the suite are shared, and a sanitizer build starts slowly.
inline constexpr std::chrono::milliseconds patience = 20s;

struct command_result {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv[0] from PATH with the arguments, without a shell, and waits for it.
command_result run_command(const std::vector<std::string>& argv);

// Quotes text for a POSIX shell.
std::string shell_quote(std::string_view text);

// Colours as the terminal numbers them: -1 the default, 0-7 normal, 8-15 bright, then the 256.
struct cell_style {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool reverse = false;
    bool underline = false;
    bool blink = false;
    bool operator==(const cell_style&) const = default;
};

struct screen_cell {
    char32_t ch = U' ';
    cell_style style;
};

// One capture of the pane: characters and their colours, positions 1-based, column first.
class screen_capture {
public:
    screen_capture() = default;
    // Parses capture-pane -p -e output: text with SGR codes, whose state carries over from one
    // line to the next.
    screen_capture(std::string_view captured, int cols, int rows);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    // Row y as UTF-8, trailing blanks removed.
    std::string row(int y) const;
    // len cells from column x of row y, as UTF-8.
    std::string text(int x, int y, int len) const;
    const screen_cell& at(int x, int y) const;
    bool contains(std::string_view s) const;
    // Whether row y holds exactly text starting at column x and nothing else.
    bool row_is(int y, int x, std::string_view text) const;
    // Row number (1-based) of the first row that begins with text, 0 if none.
    int find_row_starting(std::string_view text) const;
    // The whole screen with row numbers, for failure messages.
    std::string dump() const;

private:
    int cols_ = 0;
    int rows_ = 0;
    std::vector<std::vector<screen_cell>> cells_;
};

struct session_options {
    int cols = 80;
    int rows = 25;
    // "bash" (readline) or "dash" (no line editor, job control with -m).
    std::string shell = "bash";
    std::string term = "xterm-256color";
};

class tmux_session {
public:
    // Starts a server on a socket of its own with one pane running the shell in work_dir; files
    // the shell needs (its input settings) go into state_dir. Waits for the first prompt.
    tmux_session(const std::string& work_dir, const std::string& state_dir,
                 session_options opts = {});
    ~tmux_session();
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    static constexpr std::string_view prompt = "e2e$ ";
    // The prompt as a captured row shows it, trailing blank removed.
    static constexpr std::string_view prompt_shown = "e2e$";

    // Literal text, as if typed.
    void type(std::string_view text);
    // tmux key names: Enter, Escape, C-c, F1, Up...
    void key(const std::string& name);
    // Types a command and presses Enter.
    void line(std::string_view command);

    screen_capture capture();
    // Captures until done says yes or patience runs out; last() holds the final capture.
    bool wait_for(const std::function<bool(const screen_capture&)>& done,
                  std::chrono::milliseconds timeout = patience);
    bool wait_text(int x, int y, std::string_view text);
    bool wait_contains(std::string_view text);
    const screen_capture& last() const { return last_; }

    // A format of the pane, such as #{cursor_flag}.
    std::string format(const std::string& fmt);
    pid_t pane_pid();
    void resize(int cols, int rows);
    void kill_pane();
    // Copies everything the pane's programs write to file, until stop_pipe.
    void pipe_to(const std::string& file);
    void stop_pipe();

    // Whether any capture showed a sanitizer's report.
    bool sanitizer_seen() const { return sanitizer_seen_; }

    command_result tmux(std::vector<std::string> args);

private:
    std::string socket_;
    std::string socket_path_;
    session_options opts_;
    screen_capture last_;
    bool sanitizer_seen_ = false;
};

// Whether text holds a report of AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer.
bool has_sanitizer_report(std::string_view text);

}  // namespace kronlog::e2e
