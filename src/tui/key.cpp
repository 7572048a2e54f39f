/*
 * Turns terminal input and written key names into Key values, so that both sides can be compared
 * by name. Single characters go through key_for_char, and decode_escape_sequence takes the bytes
 * that followed an ESC, without the ESC itself. It falls back on key_for_char for alt combinations
 * and otherwise builds the name from a modifier prefix and a table lookup. Functions here keep no
 * state between calls, so the caller must pass a whole sequence at once.
 */
#include "tui/key.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "text/utf8.hpp"

namespace velmora::tui {

namespace {

// Character 0 marks a key that types no text.
Key named(std::string name) {
    return Key{std::move(name), 0};
}

// The modifier bits, in the order their names are written.
constexpr std::array<std::pair<int, std::string_view>, 3> kModifierBits{
    {{4, "ctrl+"}, {2, "alt+"}, {1, "shift+"}}};

std::optional<std::string> final_byte_name(char c) {
    switch (c) {
        case 'A':
            return "up";
        case 'B':
            return "down";
        case 'C':
            return "right";
        case 'D':
            return "left";
        case 'H':
            return "home";
        case 'F':
            return "end";
        case 'P':
            return "f1";
        case 'Q':
            return "f2";
        case 'R':
            return "f3";
        case 'S':
            return "f4";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> tilde_name(int code) {
    switch (code) {
        case 1:
        case 7:
            return "home";
        case 2:
            return "insert";
        case 3:
            return "delete";
        case 4:
        case 8:
            return "end";
        case 5:
            return "pageup";
        case 6:
            return "pagedown";
        case 15:
            return "f5";
        case 17:
            return "f6";
        case 18:
            return "f7";
        case 19:
            return "f8";
        case 20:
            return "f9";
        case 21:
            return "f10";
        case 23:
            return "f11";
        case 24:
            return "f12";
        default:
            return std::nullopt;
    }
}

}  // namespace

// The parameter is one more than the bit sum: 6 gives bits 5, hence "ctrl+shift+", and 1 gives no
// prefix.
std::string modifier_prefix(int param) {
    const int bits = param - 1;
    std::string out;
    for (const auto& [bit, name] : kModifierBits) {
        if (bits & bit) {
            out += name;
        }
    }
    return out;
}

Key key_for_char(char32_t cp) {
    switch (cp) {
        case 0:
            return named("ctrl+@");
        case 8:
        case 127:
            return named("backspace");
        case 9:
            return named("tab");
        case 10:
        case 13:
            return named("enter");
        case 27:
            return named("escape");
        case 28:
            return named("ctrl+\\");
        case 29:
            return named("ctrl+]");
        case 30:
            return named("ctrl+^");
        case 31:
            return named("ctrl+_");
        case 32:
            return Key{"space", U' '};
        default:
            break;
    }
    // Codes with names of their own have returned above, so ctrl+h arrives as backspace and ctrl+i
    // as tab. Of the rest, 1 becomes "ctrl+a" and 26 "ctrl+z".
    if (cp < 32) {
        return named(std::string("ctrl+") + static_cast<char>('a' + cp - 1));
    }
    // C1 controls, and what is no character at all (a surrogate, or beyond U+10FFFF).
    if ((cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return named("unknown");
    }
    std::string name;
    text::append_utf8(name, cp);
    return Key{name, cp};
}

Key key_from_name(std::string_view name) {
    if (name == "space") {
        return Key{"space", U' '};
    }
    const std::u32string cps = text::to_u32(name);
    // A lone printable character gets the same Key as when typed. Longer names such as "ctrl+a"
    // are kept as written, with no check that such a key exists.
    if (cps.size() == 1 && cps[0] > 32 && cps[0] != 127) {
        return key_for_char(cps[0]);
    }
    return named(std::string(name));
}

std::optional<Key> decode_escape_sequence(std::string_view s) {
    if (s.empty()) {
        return named("escape");
    }
    // A lone '[' or 'O' is alt with that character, since an introducer needs at least a final
    // byte after it. Past this branch the size is two or more, which keeps the size() - 2 below
    // from wrapping.
    if (s.size() == 1 || (s.size() > 1 && s[0] != '[' && s[0] != 'O')) {
        // ESC followed by one character: the alt modifier.
        const std::u32string cps = text::to_u32(s);
        if (cps.size() != 1) {
            return std::nullopt;
        }
        Key k = key_for_char(cps[0]);
        return named("alt+" + k.name);
    }
    const char final_byte = s.back();
    const std::string_view body = s.substr(1, s.size() - 2);
    // Numeric parameters separated by ';'.
    std::array<int, 2> params{0, 0};
    int count = 0;
    int value = 0;
    bool have = false;
    // For "[1;5C" the ';' stores 1, the 5 is stored after the loop, and the result is
    // "ctrl+right". A second ';' is refused, so params never needs a third place.
    for (char c : body) {
        if (c >= '0' && c <= '9') {
            // A parameter too large for any key still reads as a number (no overflow).
            value = std::min(value * 10 + (c - '0'), 100000);
            have = true;
        } else if (c == ';' && count < 1) {
            params[count++] = have ? value : 0;
            value = 0;
            have = false;
        } else {
            return std::nullopt;
        }
    }
    if (have || count > 0) {
        params[count++] = have ? value : 0;
    }
    if (s[0] == 'O') {
        if (!body.empty()) {
            return std::nullopt;
        }
        if (auto n = final_byte_name(final_byte)) {
            return named(*n);
        }
        if (final_byte == 'M') {
            return named("enter");
        }
        return std::nullopt;
    }
    if (final_byte == 'Z' && body.empty()) {
        return named("shift+tab");
    }
    if (final_byte == '~') {
        if (count == 0) {
            return std::nullopt;
        }
        auto n = tilde_name(params[0]);
        if (!n) {
            return std::nullopt;
        }
        return named((count == 2 ? modifier_prefix(params[1]) : "") + *n);
    }
    // With a letter as final byte the first parameter is ignored; the letter alone names the key
    // and the second parameter gives the modifiers.
    auto n = final_byte_name(final_byte);
    if (!n) {
        return std::nullopt;
    }
    return named((count == 2 ? modifier_prefix(params[1]) : "") + *n);
}

std::vector<std::string> split_key_list(std::string_view keys) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= allows one last pass at the very end, where substr yields an empty part that is
    // skipped. Thus "a, b," gives "a" and "b", and an empty list gives nothing.
    while (start <= keys.size()) {
        std::size_t comma = keys.find(',', start);
        if (comma == std::string_view::npos) {
            comma = keys.size();
        }
        std::string_view part = keys.substr(start, comma - start);
        while (!part.empty() && part.front() == ' ') {
            part.remove_prefix(1);
        }
        while (!part.empty() && part.back() == ' ') {
            part.remove_suffix(1);
        }
        if (!part.empty()) {
            out.emplace_back(part);
        }
        start = comma + 1;
    }
    return out;
}

}  // namespace velmora::tui
