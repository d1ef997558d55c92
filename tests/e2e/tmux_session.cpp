/*
 * Drives a shell inside a private tmux server and turns what its pane shows into a grid of styled
 * cells that tests can query. Each tmux_session action becomes a tmux command line, run to its end
 * by run_command with both output streams collected. Reading goes the other way: capture() takes
 * the pane's text with its SGR sequences, the screen_capture constructor decodes it, and
 * wait_for() repeats this until a condition holds, leaving the last grid in last_. Nothing here is
 * pushed by tmux, so after typing, a caller has to wait before it looks.
 */
#include "tmux_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#ifndef KRONLOG_TMUX
// Without a path from the build, execvp in run_command looks the bare name up in PATH.
#define KRONLOG_TMUX "tmux"
#endif

namespace kronlog::e2e {

namespace {

// Encodes in one to four bytes by the size of c: U+00E9 is below 0x800 and becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at s[i], moving i past it; a stray byte stands for itself.
char32_t next_utf8(std::string_view s, std::size_t& i) {
    // The caller guarantees i < s.size(); only the continuation bytes below are checked against
    // the end, so a character cut off there yields the bits read so far.
    const auto b = static_cast<unsigned char>(s[i++]);
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
    for (; more > 0 && i < s.size(); --more)
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return c;
}

// Applies the parameters of one SGR sequence, as tmux writes them in a capture.
void apply_sgr(cell_style& st, const std::vector<int>& p) {
    // ESC[m has no parameters and means the same as ESC[0m: back to the default style.
    if (p.empty()) {
        st = {};
        return;
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int v = p[i];
        if (v == 0)
            st = {};
        else if (v == 1)
            st.bold = true;
        else if (v == 4)
            st.underline = true;
        else if (v == 5)
            st.blink = true;
        else if (v == 7)
            st.reverse = true;
        else if (v == 22)
            st.bold = false;
        else if (v == 24)
            st.underline = false;
        else if (v == 25)
            st.blink = false;
        else if (v == 27)
            st.reverse = false;
        else if (v >= 30 && v <= 37)
            st.fg = v - 30;
        else if (v == 39)
            st.fg = -1;
        else if (v >= 40 && v <= 47)
            st.bg = v - 40;
        else if (v == 49)
            st.bg = -1;
        else if (v >= 90 && v <= 97)
            st.fg = v - 90 + 8;
        else if (v >= 100 && v <= 107)
            st.bg = v - 100 + 8;
        else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (v == 38 ? st.fg : st.bg) = p[i + 2];
            // The operands must be skipped: in 38;5;1 the loop would otherwise read 5 as blink and
            // 1 as bold.
            i += 2;
        } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
            (v == 38 ? st.fg : st.bg) = 0x1000000 | (p[i + 2] << 16) | (p[i + 3] << 8) | p[i + 4];
            // Bit 24 set above keeps a direct colour apart from a palette index: 38;2;0;0;5 gives
            // 0x1000005, not 5.
            i += 4;
        }
    }
}

// Counted up for each session, so that several in one process get different socket names.
std::atomic<int> sessions_made{0};

}  // namespace

// Runs argv without a shell and waits for it. The result's status follows shell custom: the exit
// code, 128 plus the signal number if a signal ended it (SIGKILL gives 137), or 127 if the program
// could not be executed.
command_result run_command(const std::vector<std::string>& argv) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec drops the child's original pipe ends at execvp; the copies made by dup2 do not
    // carry the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Standard input is empty, so the command cannot take input meant for the test process.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // A test run from inside tmux must still reach only its own private server.
        ::unsetenv("TMUX");
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    command_result r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    // Both pipes are served together: reading one to its end first could deadlock with a child
    // blocked on the other, full one. The parent closed its own write ends above, or end of file
    // would never come.
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included: what is left in the pipe comes first,
            // then 0 for its end.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores a negative descriptor, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Inside single quotes only the quote itself is special; it is written by closing, escaping and
// reopening, so it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool has_sanitizer_report(std::string_view text) {
    for (const char* sign :
         {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
        if (text.find(sign) != std::string_view::npos)
            return true;
    return false;
}

// Positions are counted from 0 here, but from 1 in the query methods. The style carries on across
// newlines until a sequence changes it, and what lies beyond cols or rows is dropped.
screen_capture::screen_capture(std::string_view captured, int cols, int rows)
    : cols_(cols),
      rows_(rows),
      cells_(static_cast<std::size_t>(rows),
             std::vector<screen_cell>(static_cast<std::size_t>(cols))) {
    cell_style st;
    int x = 0;
    int y = 0;
    std::size_t i = 0;
    while (i < captured.size() && y < rows) {
        const char c = captured[i];
        if (c == '\033' && i + 1 < captured.size() && captured[i + 1] == '[') {
            i += 2;
            std::vector<int> params;
            int v = 0;
            bool have = false;
            while (i < captured.size() && (std::isdigit(static_cast<unsigned char>(captured[i])) ||
                                           captured[i] == ';' || captured[i] == ':')) {
                if (captured[i] == ';' || captured[i] == ':') {
                    // A parameter left out counts as 0, so 1;;4 becomes 1, 0, 4.
                    params.push_back(have ? v : 0);
                    v = 0;
                    have = false;
                } else {
                    v = v * 10 + (captured[i] - '0');
                    have = true;
                }
                ++i;
            }
            if (have || !params.empty())
                params.push_back(have ? v : 0);
            // The final byte is consumed whatever it is, but only m changes the style; other
            // sequences leave no trace in the grid.
            if (i < captured.size() && captured[i++] == 'm')
                apply_sgr(st, params);
            continue;
        }
        if (c == '\n') {
            ++y;
            x = 0;
            ++i;
            continue;
        }
        const char32_t ch = next_utf8(captured, i);
        if (x < cols)
            cells_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = {ch, st};
        ++x;
    }
}

const screen_cell& screen_capture::at(int x, int y) const {
    if (x < 1 || x > cols_ || y < 1 || y > rows_)
        throw std::out_of_range("cell outside the capture");
    return cells_[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1)];
}

// Stops at the right edge, so the result can be shorter than len; a start left of column 1 or a
// row outside the grid throws from at().
std::string screen_capture::text(int x, int y, int len) const {
    std::string out;
    for (int i = 0; i < len && x + i <= cols_; ++i)
        append_utf8(out, at(x + i, y).ch);
    return out;
}

// Trailing spaces are cut, which makes a blank row an empty string.
std::string screen_capture::row(int y) const {
    std::string out = text(1, y, cols_);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Looks at one row at a time: text wrapped onto a second row is not found, nor is a match that
// needs a row's trailing spaces.
bool screen_capture::contains(std::string_view s) const {
    for (int y = 1; y <= rows_; ++y)
        if (row(y).find(s) != std::string::npos)
            return true;
    return false;
}

// Takes the row before the column, unlike text(), and x must be at least 1. The whole row has to
// match: row_is(22, 10, "Marked") wants nine spaces, the word, and nothing after it.
bool screen_capture::row_is(int y, int x, std::string_view text) const {
    std::string want(static_cast<std::size_t>(x - 1), ' ');
    want += text;
    // row() has lost its trailing spaces, so the expected text must lose them too.
    while (!want.empty() && want.back() == ' ')
        want.pop_back();
    // The range check comes first, so a row outside the grid is false instead of an exception.
    return y >= 1 && y <= rows_ && row(y) == want;
}

// Rows count from 1, which leaves 0 free to mean none.
int screen_capture::find_row_starting(std::string_view text) const {
    for (int y = 1; y <= rows_; ++y)
        if (row(y).starts_with(text))
            return y;
    return 0;
}

std::string screen_capture::dump() const {
    std::string out = "screen:\n";
    for (int y = 1; y <= rows_; ++y) {
        char num[16];
        std::snprintf(num, sizeof num, "%2d|", y);
        out += num;
        out += row(y);
        out += '\n';
    }
    return out;
}

tmux_session::tmux_session(const std::string& work_dir, const std::string& state_dir,
                           session_options opts)
    : opts_(std::move(opts)) {
    // The servers of every test on the machine share one directory of sockets, and a server
    // outlives a test process that was killed: a name made of the process id alone would meet
    // such a server again once the id is reused. The state directory's own unique name is added.
    const std::string state_name = state_dir.substr(state_dir.find_last_of('/') + 1);
    // The name is the part after the last slash, so state_dir must not end in one.
    socket_ = "kronlog-e2e-" + std::to_string(::getpid()) + "-" +
              std::to_string(++sessions_made) + "-" + state_name;
    // Bracketed paste and the meta key would make readline write escape sequences of its own.
    const std::string inputrc = state_dir + "/inputrc";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // shell reads it.
    std::ofstream(inputrc) << "set enable-bracketed-paste off\nset enable-meta-key off\n";
    // The session is called main, the target of every later command.
    std::vector<std::string> args = {"new-session", "-d", "-s", "main", "-c", work_dir};
    args.insert(args.end(), {"-x", std::to_string(opts_.cols), "-y", std::to_string(opts_.rows)});
    // A clean environment: nothing of the test's own (its TERM, its locale, TMUX) reaches the
    // shell, and every run of kronlog says what it adds.
    args.insert(args.end(), {"env", "-i", "PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                             "HOME=" + state_dir, "TERM=" + opts_.term, "TZ=UTC",
                             "HISTFILE=", "INPUTRC=" + inputrc, "PS1=" + std::string(prompt)});
    if (opts_.shell == "dash") {
        // Dash is asked for an interactive shell with job control; any other value of opts_.shell
        // gets bash without its startup files, which could change the prompt waited for below.
        args.insert(args.end(), {"dash", "-i", "-m"});
    } else {
        args.insert(args.end(), {"bash", "--norc", "--noprofile"});
    }
    const command_result r = tmux(args);
    if (r.status != 0)
        throw std::runtime_error("tmux new-session failed: " + r.err);
    // Asked of the server because -L gives only a name, while unlink needs the full path.
    socket_path_ = format("#{socket_path}");
    if (!wait_contains(prompt_shown)) {
        // A constructor that throws gets no destructor call, so the server and its socket are
        // removed here.
        tmux({"kill-server"});
        ::unlink(socket_path_.c_str());
        throw std::runtime_error("the shell in tmux never showed its prompt\n" + last_.dump());
    }
}

tmux_session::~tmux_session() {
    tmux({"kill-server"});
    // The server leaves its socket behind; one per test would pile up.
    if (!socket_path_.empty())
        ::unlink(socket_path_.c_str());
}

// The server options have to precede the command. The empty configuration keeps the user's tmux
// settings out. Apart from the constructor, the methods here do not check the returned status.
command_result tmux_session::tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {KRONLOG_TMUX, "-L", socket_, "-f", "/dev/null"});
    return run_command(args);
}

// With -l the text is sent as characters, so "Enter" is five letters and not the key; -- lets it
// begin with a dash.
void tmux_session::type(std::string_view text) {
    // tmux takes an argument ending in ';' as the end of its command, unless escaped.
    std::string arg(text);
    if (arg.ends_with(';'))
        arg.insert(arg.size() - 1, "\\");
    tmux({"send-keys", "-t", "main", "-l", "--", arg});
}

// Without -l tmux looks the name up as a key, such as C-c or Enter.
void tmux_session::key(const std::string& name) { tmux({"send-keys", "-t", "main", name}); }

void tmux_session::line(std::string_view command) {
    type(command);
    key("Enter");
}

screen_capture tmux_session::capture() {
    const command_result r = tmux({"capture-pane", "-t", "main", "-p", "-e"});
    // The size is asked each time since resize() leaves opts_ alone; the starting size serves if
    // tmux gives no answer.
    const std::string size = format("#{pane_width} #{pane_height}");
    int cols = opts_.cols;
    int rows = opts_.rows;
    std::sscanf(size.c_str(), "%d %d", &cols, &rows);
    screen_capture cap(r.out, cols, rows);
    // Once set, the flag is not cleared by later captures, so a report that scrolls away still
    // counts.
    if (has_sanitizer_report(r.out))
        sanitizer_seen_ = true;
    return cap;
}

bool tmux_session::wait_for(const std::function<bool(const screen_capture&)>& done,
                            std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The screen is tested before the deadline, so even a zero timeout gets one look, and
        // last_ is the very capture that decided the result.
        last_ = capture();
        if (done(last_))
            return true;
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool tmux_session::wait_text(int x, int y, std::string_view text) {
    return wait_for([&](const screen_capture& s) {
        // The row check keeps text() from throwing while the pane is too small. The length is in
        // bytes but text() counts cells, so the text has to be plain ASCII.
        return y <= s.rows() && s.text(x, y, static_cast<int>(text.size())) == text;
    });
}

bool tmux_session::wait_contains(std::string_view text) {
    return wait_for([&](const screen_capture& s) { return s.contains(text); });
}

std::string tmux_session::format(const std::string& fmt) {
    std::string out = tmux({"display-message", "-p", "-t", "main", fmt}).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

pid_t tmux_session::pane_pid() {
    // env replaces itself with the shell, so this is the shell's process id; it is 0 if tmux
    // prints nothing.
    return static_cast<pid_t>(std::atoi(format("#{pane_pid}").c_str()));
}

void tmux_session::resize(int cols, int rows) {
    tmux({"resize-window", "-t", "main", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

// The session starts with a single pane, so killing it ends the shell and the session with it.
void tmux_session::kill_pane() { tmux({"kill-pane", "-t", "main"}); }

void tmux_session::pipe_to(const std::string& file) {
    // The command goes through a shell, hence the quoting, and output is appended to the file.
    // With -o, a second call while the pipe is open closes it instead.
    tmux({"pipe-pane", "-t", "main", "-o", "cat >>" + shell_quote(file)});
}

// Without a command, pipe-pane closes the pipe that is open.
void tmux_session::stop_pipe() { tmux({"pipe-pane", "-t", "main"}); }

}  // namespace kronlog::e2e
