#pragma once
// The real terminal, through ncursesw. The only part of the toolkit that knows curses.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tui/terminal.hpp"

namespace velmora::tui {

// Opens the terminal on stdin/stdout: UTF-8, colours when the terminal has them and
// NO_COLOR is unset or empty, a 25 ms escape delay, mouse clicks and wheel. Restores the
// terminal when destroyed, on every signal whose default action ends the program (TERM,
// INT, QUIT, ABRT, SEGV, BUS, FPE, ILL, TRAP, SYS, USR1, USR2, PIPE, ALRM, XCPU, XFSZ,
// VTALRM, PROF: then dies of the signal as usual, with its core dump), on SIGHUP (then
// standard input reads as a hung-up terminal, so the loop closes the application the
// orderly way instead of dying mid-work) and on std::terminate; ctrl+z (suspend()) stops
// with the terminal given back and repaints on fg. Throws std::runtime_error when there is
// no usable terminal, also when it cannot place the cursor (TERM=dumb), before anything is
// drawn.
std::unique_ptr<Terminal> make_ncurses_terminal();

// One result of get_wch: a function-key code (is_key_code) or a character, as a key name.
// nullopt for codes that are not keys (resize, mouse) or that we do not name.
std::optional<Key> decode_curses_key(int code, bool is_key_code);

// ncurses' names of keys with modifiers from the terminal description ("kRIT5" is
// ctrl+right, "kUP2" shift+up, "kDC3" alt+delete); nullopt for other names.
std::optional<Key> decode_extended_key_name(std::string_view name);

// True when colours are to be used: the terminal has them and NO_COLOR is unset or empty.
bool colors_wanted(bool terminal_has_colors);

}  // namespace velmora::tui
