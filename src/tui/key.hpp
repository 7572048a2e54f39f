#pragma once
// Keys by name, as screens and bindings write them: "ctrl+c", "shift+tab", "escape",
// "enter", "space", "up", "pagedown", "j", "G", ... A printable key also carries the
// character that a text input inserts (the blank included).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tui {

struct Key {
    std::string name;
    char32_t character = 0;  // non-zero only for printable keys

    bool printable() const { return character != 0; }
    bool operator==(const Key&) const = default;
};

// The key for one typed character: control characters become "ctrl+x", "enter", "tab",
// "escape", "backspace"; the blank is "space"; anything else is named by itself.
Key key_for_char(char32_t cp);

// The key for a name as bindings write it ("j", "space", "ctrl+c", "enter", "é").
Key key_from_name(std::string_view name);

// Keys of an escape sequence read after ESC (the bytes following the ESC byte):
// "" is the escape key itself, "[Z" shift+tab, "[A" up, "[1;5C" ctrl+right, "OH" home,
// "[3~" delete, a single character "x" is "alt+x". Unknown sequences give nothing.
std::optional<Key> decode_escape_sequence(std::string_view after_esc);

// The name prefix an xterm modifier parameter (1 + bits: shift 1, alt 2, ctrl 4) stands
// for, as escape sequences and the terminal description's extended key names carry it:
// 5 → "ctrl+", 4 → "alt+shift+", 1 → "".
std::string modifier_prefix(int param);

// "h,left" → {"h", "left"}: blanks around names are ignored.
std::vector<std::string> split_key_list(std::string_view keys);

}  // namespace velmora::tui
