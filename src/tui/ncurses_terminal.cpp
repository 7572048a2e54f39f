// The one file that includes curses: terminal set-up and restore, key and mouse decoding,
// and flushing canvases (only changed cells are written; ncurses sends the difference).
#include "tui/ncurses_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include "base/environment.hpp"
#include "text/utf8.hpp"
#include "tui/glyphs.hpp"

namespace velmora::tui {

namespace {

// --- restore on every way out ----------------------------------------------------------------
// What a signal handler may do: write precomputed bytes and reset the tty modes.

volatile sig_atomic_t g_active = 0;
char g_restore_seq[512];
std::size_t g_restore_len = 0;
termios g_saved_termios{};
bool g_have_termios = false;
// Every signal whose default action ends the program (SIGTSTP stops it: ncurses' own
// handler suspends and resumes the screen).
constexpr int kSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGSEGV, SIGBUS,
                            SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,    SIGUSR1, SIGUSR2, SIGPIPE,
                            SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_old_actions[kSignalCount];
bool g_handled[kSignalCount] = {};
std::terminate_handler g_old_terminate = nullptr;

void emergency_restore() noexcept {
    if (!g_active) {
        return;
    }
    g_active = 0;
    [[maybe_unused]] ssize_t r = write(STDOUT_FILENO, g_restore_seq, g_restore_len);
    if (g_have_termios) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    }
}

// A hang-up (the terminal closed) does not kill the program mid-work: the terminal is
// restored and standard input is swapped for a pipe at its end, so the loop sees the
// terminal gone and closes the application the orderly way (workers stop at their next
// step). The signal is passed on to the loop's thread so that a wait there ends at once.
volatile sig_atomic_t g_hung_up = 0;
int g_eof_fd = -1;  // read end of a pipe whose write end is closed
pthread_t g_loop_thread{};

void on_hangup() {
    if (!g_hung_up) {
        g_hung_up = 1;
        emergency_restore();
        if (g_eof_fd >= 0) {
            dup2(g_eof_fd, STDIN_FILENO);
        }
    }
    if (!pthread_equal(pthread_self(), g_loop_thread)) {
        pthread_kill(g_loop_thread, SIGHUP);
    }
}

void on_signal(int sig) {
    if (sig == SIGHUP && g_eof_fd >= 0) {
        on_hangup();
        return;
    }
    emergency_restore();
    // Die of the signal as the program would have without us (with a core dump where the
    // signal makes one): the default action, delivered once this handler returns.
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == sig) {
            sigaction(sig, &g_old_actions[i], nullptr);
        }
    }
    if (signal(sig, SIG_DFL) == SIG_ERR) {
        _exit(128 + sig);
    }
    raise(sig);
}

bool is_capability(const char* s) {
    return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

// Whether the environment chooses messages other than C's (POSIX order: LC_ALL, LC_MESSAGES,
// LANG). For C, POSIX and C.<codeset> setlocale would read files only to keep the same
// untranslated texts.
bool messages_locale_chosen() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = environment::variable(name).value_or("");
        if (!value.empty()) {
            return value != "C" && value != "POSIX" && !value.starts_with("C.");
        }
    }
    return false;
}

// TERM, or a plain message when it is not set.
std::string terminal_type() {
    const std::string term = environment::variable("TERM").value_or("");
    if (term.empty()) {
        throw std::runtime_error("TERM is not set: velmora_tui needs a full-screen terminal");
    }
    return term;
}

// A full-screen interface needs a terminal description that can place the cursor. Asked of
// the description curses has just loaded (reading it once more beforehand would cost a
// second terminfo lookup before every first frame); curses has drawn nothing yet, so a
// dumb terminal still gets a plain message instead of a garbled line.
std::string missing_terminal_ability(const std::string& term) {
    if (!is_capability(tigetstr(const_cast<char*>("cup")))) {
        return "this terminal (TERM=" + term +
               ") cannot move the cursor; run velmora_tui in a full-screen terminal such as "
               "xterm";
    }
    return {};
}

void on_terminate() {
    emergency_restore();
    if (g_old_terminate != nullptr) {
        g_old_terminate();
    }
    std::abort();
}

void append_cap(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (!is_capability(s)) {
        return;
    }
    const std::size_t n = std::strlen(s);
    if (g_restore_len + n < sizeof g_restore_seq) {
        std::memcpy(g_restore_seq + g_restore_len, s, n);
        g_restore_len += n;
    }
}

void append_raw(const char* s) {
    const std::size_t n = std::strlen(s);
    if (g_restore_len + n < sizeof g_restore_seq) {
        std::memcpy(g_restore_seq + g_restore_len, s, n);
        g_restore_len += n;
    }
}

// --- colours ------------------------------------------------------------------------------------

class Palette {
  public:
    explicit Palette(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_; }

    // Colour pair and extra attributes for a style.
    short pair_for(int fg, int bg, attr_t& extra) {
        if (!enabled_ || (fg == kDefaultColor && bg == kDefaultColor)) {
            return 0;
        }
        // Bright colours on an 8-colour terminal: the base colour, bold.
        if (fg >= COLORS) {
            fg -= 8;
            extra |= A_BOLD;
        }
        if (bg >= COLORS) {
            bg -= 8;
        }
        const int key = (fg + 1) * 64 + (bg + 1);
        if (auto it = pairs_.find(key); it != pairs_.end()) {
            return it->second;
        }
        if (next_ >= COLOR_PAIRS || next_ > 32000) {
            return 0;
        }
        const short n = static_cast<short>(next_++);
        init_pair(n, static_cast<short>(fg), static_cast<short>(bg));
        pairs_[key] = n;
        return n;
    }

  private:
    bool enabled_;
    std::map<int, short> pairs_;
    int next_ = 1;
};

class NcursesTerminal : public Terminal {
  public:
    NcursesTerminal() {
        // Only the categories the program uses are loaded (each is a file of its own, read
        // before the first frame): the character type, and messages for the system's error
        // texts. Numbers, times and sorting stay in the C locale's form. Outside a UTF-8
        // locale the terminal is taken at its word: every cell beyond ASCII is drawn with
        // the line-drawing set or an ASCII stand-in, never as UTF-8 bytes.
        const char* loc = std::setlocale(LC_CTYPE, "");
        const std::string name = loc != nullptr ? loc : "";
        narrow_ = name.find("UTF-8") == std::string::npos &&
                  name.find("utf8") == std::string::npos &&
                  name.find("UTF8") == std::string::npos && name.find("utf-8") == std::string::npos;
        if (!narrow_ && messages_locale_chosen()) {
            std::setlocale(LC_MESSAGES, "");
        }
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
            throw std::runtime_error("velmora_tui needs a terminal (standard input and output)");
        }
        const std::string term = terminal_type();
        g_have_termios = tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
        int eof_pipe[2];
        if (pipe2(eof_pipe, O_CLOEXEC) == 0) {
            close(eof_pipe[1]);
            g_eof_fd = eof_pipe[0];
        }
        g_hung_up = 0;
        g_loop_thread = pthread_self();
        // Our handlers go in first: ncurses then leaves these signals to us. A signal the
        // program ignores stays ignored.
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        // One call per signal installs ours and returns the old action; an ignored signal
        // gets its SIG_IGN back at once. Blocked meanwhile, so that none meant to be ignored
        // reaches our handler (restoring SIG_IGN discards one that came in between).
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        for (int i = 0; i < kSignalCount; ++i) {
            const bool installed = sigaction(kSignals[i], &sa, &g_old_actions[i]) == 0;
            g_handled[i] = installed && g_old_actions[i].sa_handler != SIG_IGN;
            if (installed && !g_handled[i]) {
                sigaction(kSignals[i], &g_old_actions[i], nullptr);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        screen_ = newterm(nullptr, stdout, stdin);
        if (screen_ == nullptr) {
            restore_signals_and_eof_pipe();
            throw std::runtime_error(
                "the terminal type '" + term +
                "' is unknown here (TERM): velmora_tui needs a full-screen terminal");
        }
        set_term(screen_);
        if (const std::string missing = missing_terminal_ability(term); !missing.empty()) {
            endwin();
            delscreen(screen_);
            restore_signals_and_eof_pipe();
            throw std::runtime_error(missing);
        }
        // Until the screen has once come back from endwin, ncurses flushes its output after
        // every cursor move (a rule for terminfo-level programs), so every frame left in
        // one write per line. Leaving and coming back once, before anything is drawn and
        // before colours are on (a resume with colours resets the terminal's palette),
        // makes each frame one write.
        endwin();
        doupdate();
        raw();  // ctrl+c arrives as a key, for the application's binding
        noecho();
        nonl();
        nodelay(stdscr, TRUE);
        set_escdelay(25);
        curs_set(0);
        leaveok(stdscr, TRUE);
        idlok(stdscr, TRUE);  // lets ncurses scroll regions instead of rewriting lines
        has_acs_ = is_capability(tigetstr(const_cast<char*>("acsc")));
        has_dim_ = is_capability(tigetstr(const_cast<char*>("dim")));
        // curses' own answer: the member of the same name only reports the palette.
        palette_ = Palette(colors_wanted(::has_colors() == TRUE));
        if (palette_.enabled()) {
            start_color();
            use_default_colors();
        }
        // Key and mouse decoding are set up once the first frame is out (enable_input):
        // nothing is read before it, and building the table of the terminal's key sequences
        // is the dearest step of the set-up.

        g_restore_len = 0;
        append_raw("\033[?1000l\033[?1002l\033[?1006l");  // mouse reporting off
        append_cap("sgr0");
        append_cap("cnorm");
        append_cap("rmkx");
        append_cap("rmcup");
        g_active = 1;
        g_old_terminate = std::set_terminate(on_terminate);
    }

    ~NcursesTerminal() override {
        restore_signals_and_eof_pipe();
        std::set_terminate(g_old_terminate);
        if (g_active) {
            g_active = 0;
            mousemask(0, nullptr);
            endwin();
        }
        delscreen(screen_);
    }

    Size size() override {
        int h = 0;
        int w = 0;
        getmaxyx(stdscr, h, w);
        return {w, h};
    }

    int input_fd() const override { return STDIN_FILENO; }

    bool has_colors() const override { return palette_.enabled(); }
    bool has_dim() const override { return has_dim_; }

    void suspend() override {
        // In raw mode ctrl+z arrives as a key; SIGTSTP hands over to ncurses' own handler,
        // which gives the terminal back, stops the process and repaints on SIGCONT. When
        // the signal is ignored (no job control) there is nothing to return to.
        struct sigaction current {};
        sigaction(SIGTSTP, nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            return;
        }
        raise(SIGTSTP);
        resumed_ = true;
    }

    std::vector<InputEvent> read_events() override {
        enable_input();
        std::vector<InputEvent> out;
        if (resumed_) {
            // Back from a suspension: the window may have changed meanwhile; draw it all.
            resumed_ = false;
            prev_.reset();
            InputEvent e;
            e.kind = InputEvent::Kind::resize;
            out.push_back(e);
        }
        if (gone_) {
            return out;
        }
        // A terminal gone (its other side closed, or a hang-up without the signal when it
        // is not our controlling terminal) reads as a hang-up or error on poll, or as
        // readable with nothing to read (end of input, EIO).
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const bool readable = poll(&fd, 1, 0) > 0;
        const bool hung_up = (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        int got = 0;
        wint_t ch = 0;
        int r;
        errno = 0;
        while ((r = get_wch(&ch)) != ERR) {
            ++got;
            if (r == KEY_CODE_YES && ch == KEY_RESIZE) {
                prev_.reset();  // the whole screen is written again at the new size
                InputEvent e;
                e.kind = InputEvent::Kind::resize;
                out.push_back(e);
                continue;
            }
            if (r == KEY_CODE_YES && ch == KEY_MOUSE) {
                MEVENT m{};
                if (getmouse(&m) == OK) {
                    InputEvent e;
                    e.kind = InputEvent::Kind::mouse;
                    e.mouse.x = m.x;
                    e.mouse.y = m.y;
                    if (m.bstate & BUTTON4_PRESSED) {
                        e.mouse.kind = MouseEvent::Kind::wheel_up;
                    } else if (m.bstate & BUTTON5_PRESSED) {
                        e.mouse.kind = MouseEvent::Kind::wheel_down;
                    } else if (m.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) {
                        e.mouse.kind = MouseEvent::Kind::click;
                    } else {
                        continue;
                    }
                    out.push_back(e);
                }
                continue;
            }
            if (r == OK && ch == 27) {
                if (auto k = read_escape()) {
                    InputEvent e;
                    e.key = *k;
                    out.push_back(e);
                }
                continue;
            }
            if (auto k = decode_curses_key(static_cast<int>(ch), r == KEY_CODE_YES)) {
                InputEvent e;
                e.key = *k;
                out.push_back(e);
            }
        }
        // Readable yet nothing read: an interrupted read once, the end of input when it
        // keeps happening.
        empty_reads_ = readable && got == 0 ? empty_reads_ + 1 : 0;
        if (hung_up || errno == EIO || empty_reads_ >= 3) {
            // Handled as a hang-up: restored now, and standard input reads as one from here on.
            gone_ = true;
            on_hangup();
        }
        return out;
    }

    bool gone() const override { return gone_; }

    void draw(Canvas canvas) override {
        const bool full =
            !prev_ || prev_->width() != canvas.width() || prev_->height() != canvas.height();
        // A whole frame starts from a blank window, so the blank cells (most of a screen)
        // need no call each. The window is blank as curses made it until the first frame.
        static const Cell kBlank{};
        if (full && !window_blank_) {
            werase(stdscr);
        }
        window_blank_ = false;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const Cell& c = canvas.at(x, y);
                if (full ? c == kBlank : prev_->at(x, y) == c) {
                    continue;
                }
                if (c.text.empty() && !narrow_) {
                    continue;  // right half of a wide character (drawn as '?' and a blank)
                }
                const cchar_t cc = to_cchar(c);
                mvadd_wch(y, x, &cc);  // ERR at the bottom-right corner is harmless
            }
        }
        prev_ = std::move(canvas);
        wnoutrefresh(stdscr);
        doupdate();
    }

    void first_frame_shown() override { enable_input(); }

  private:
    // Undoes what the constructor set up before curses: the signal handlers and the pipe
    // that stands for a hung-up terminal.
    static void restore_signals_and_eof_pipe() {
        for (int i = 0; i < kSignalCount; ++i) {
            if (g_handled[i]) {
                sigaction(kSignals[i], &g_old_actions[i], nullptr);
                g_handled[i] = false;
            }
        }
        if (g_hung_up) {
            // Further hang-ups of the closing terminal must not kill the workers' last step.
            signal(SIGHUP, SIG_IGN);
        }
        if (g_eof_fd >= 0) {
            close(g_eof_fd);
            g_eof_fd = -1;
        }
    }

    // Function keys (the terminal's keypad mode and curses' table of its key sequences) and
    // mouse clicks and wheel: once the first frame is out, and before anything is read.
    void enable_input() {
        if (input_enabled_) {
            return;
        }
        input_enabled_ = true;
        keypad(stdscr, TRUE);
        mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
        mouseinterval(0);
    }

    // The cell as curses keeps it: its character and marks, attributes and colour pair.
    cchar_t to_cchar(const Cell& c) {
        // Neighbouring cells mostly share a style: its attributes and colour pair are kept.
        if (!have_last_style_ || !(c.style == last_style_)) {
            attr_t attrs = A_NORMAL;
            if (c.style.bold) {
                attrs |= A_BOLD;
            }
            if (c.style.reverse) {
                attrs |= A_REVERSE;
            }
            if (c.style.underline) {
                attrs |= A_UNDERLINE;
            }
            if (c.style.dim) {
                attrs |= A_DIM;
            }
            last_pair_ = palette_.pair_for(c.style.fg, c.style.bg, attrs);
            last_attrs_ = attrs;
            last_style_ = c.style;
            have_last_style_ = true;
        }
        wchar_t wstr[CCHARW_MAX + 1];
        std::size_t n = 0;
        attr_t attrs = last_attrs_;
        const std::string_view text = c.text.view();
        if (narrow_ && !(text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80)) {
            const NarrowGlyph g = narrow_glyph(text);
            if (g.acs != 0 && has_acs_) {
                wstr[n++] = static_cast<wchar_t>(g.acs);  // drawn from the line-drawing set
                attrs |= A_ALTCHARSET;
            } else {
                wstr[n++] = static_cast<wchar_t>(g.ascii);
            }
        } else if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
            wstr[n++] = static_cast<wchar_t>(text[0]);  // most cells: one ASCII character
        } else {
            for (char32_t cp : text::to_u32(text)) {
                if (n < CCHARW_MAX) {
                    wstr[n++] = static_cast<wchar_t>(cp);
                }
            }
        }
        if (n == 0) {
            wstr[n++] = L' ';
        }
        wstr[n] = L'\0';
        cchar_t cc;
        setcchar(&cc, wstr, attrs, last_pair_, nullptr);
        return cc;
    }

    // After ESC: the rest of a sequence ncurses did not know, or nothing (the escape key).
    std::optional<Key> read_escape() {
        std::string seq;
        wint_t ch = 0;
        int r = get_wch(&ch);
        if (r == ERR) {
            return decode_escape_sequence("");
        }
        if (r == KEY_CODE_YES) {
            // ESC then a known key: treat as alt+key.
            if (auto k = decode_curses_key(static_cast<int>(ch), true)) {
                return Key{"alt+" + k->name, 0};
            }
            return std::nullopt;
        }
        if (ch == 27) {
            unget_wch(ch);
            return decode_escape_sequence("");
        }
        text::append_utf8(seq, static_cast<char32_t>(ch));
        if (ch == '[' || ch == 'O') {
            // CSI / SS3: read up to the final byte (0x40–0x7E).
            for (int i = 0; i < 16; ++i) {
                r = get_wch(&ch);
                if (r != OK) {
                    break;
                }
                text::append_utf8(seq, static_cast<char32_t>(ch));
                if (ch >= 0x40 && ch <= 0x7E && !(seq.size() == 2 && seq[0] == '[' && ch == '[')) {
                    break;
                }
            }
        }
        return decode_escape_sequence(seq);
    }

    SCREEN* screen_ = nullptr;
    bool gone_ = false;
    int empty_reads_ = 0;  // rounds in a row the terminal was readable and gave nothing
    bool resumed_ = false;
    bool input_enabled_ = false;
    bool window_blank_ = true;  // nothing drawn into the window yet
    // The style of the last cell put, with its curses attributes and colour pair.
    bool have_last_style_ = false;
    CellStyle last_style_;
    attr_t last_attrs_ = A_NORMAL;
    short last_pair_ = 0;
    Palette palette_{false};
    std::optional<Canvas> prev_;
    bool narrow_ = false;  // not a UTF-8 locale: ASCII and line drawing only
    bool has_acs_ = false;
    bool has_dim_ = true;
};

}  // namespace

bool colors_wanted(bool terminal_has_colors) {
    const auto no_color = environment::variable("NO_COLOR");
    return terminal_has_colors && (!no_color || no_color->empty());
}

std::unique_ptr<Terminal> make_ncurses_terminal() {
    return std::make_unique<NcursesTerminal>();
}

std::optional<Key> decode_curses_key(int code, bool is_key_code) {
    if (!is_key_code) {
        if (code < 0) {
            return std::nullopt;
        }
        return key_for_char(static_cast<char32_t>(code));
    }
    static const std::map<int, const char*> table = {
        {KEY_UP, "up"},
        {KEY_DOWN, "down"},
        {KEY_LEFT, "left"},
        {KEY_RIGHT, "right"},
        {KEY_HOME, "home"},
        {KEY_END, "end"},
        {KEY_PPAGE, "pageup"},
        {KEY_NPAGE, "pagedown"},
        {KEY_BTAB, "shift+tab"},
        {KEY_BACKSPACE, "backspace"},
        {KEY_DC, "delete"},
        {KEY_IC, "insert"},
        {KEY_ENTER, "enter"},
        {KEY_SR, "shift+up"},
        {KEY_SF, "shift+down"},
        {KEY_SLEFT, "shift+left"},
        {KEY_SRIGHT, "shift+right"},
        {KEY_SHOME, "shift+home"},
        {KEY_SEND, "shift+end"},
        {KEY_A1, "home"},
        {KEY_C1, "end"},
        {KEY_A3, "pageup"},
        {KEY_C3, "pagedown"},
    };
    if (auto it = table.find(code); it != table.end()) {
        return Key{it->second, 0};
    }
    for (int n = 1; n <= 12; ++n) {
        if (code == KEY_F(n)) {
            return Key{"f" + std::to_string(n), 0};
        }
    }
    // Keys with modifiers that the terminal description defines beyond the standard set.
    if (const char* name = keyname(code); name != nullptr) {
        return decode_extended_key_name(name);
    }
    return std::nullopt;
}

std::optional<Key> decode_extended_key_name(std::string_view name) {
    static const std::map<std::string_view, const char*> bases = {
        {"kUP", "up"},     {"kDN", "down"},   {"kLFT", "left"},     {"kRIT", "right"},
        {"kHOM", "home"},  {"kEND", "end"},   {"kNXT", "pagedown"}, {"kPRV", "pageup"},
        {"kDC", "delete"}, {"kIC", "insert"},
    };
    if (name.size() < 3 || name.back() < '2' || name.back() > '8') {
        return std::nullopt;
    }
    auto it = bases.find(name.substr(0, name.size() - 1));
    if (it == bases.end()) {
        return std::nullopt;
    }
    // The digit is the xterm modifier parameter.
    return Key{modifier_prefix(name.back() - '0') + it->second, 0};
}

}  // namespace velmora::tui
