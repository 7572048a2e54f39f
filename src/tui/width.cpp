#include "tui/width.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "text/utf8.hpp"

namespace velmora::tui {

int char_width(char32_t cp) noexcept {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        return -1;
    }
    if (cp < 0x300) {
        return 1;  // Latin text, the common case, without a table lookup
    }
    if (cp > 0x10FFFF) {
        return 1;  // not a character: drawn as one cell
    }
    // utf8proc's tables follow the Unicode version it was built with (East Asian Width,
    // combining and format characters).
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

namespace {

// Text of ASCII characters only: each is one cell (a control character is drawn as '?'),
// so the common case needs no decoding.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int cells_of(char32_t cp) {
    const int w = char_width(cp);
    return w < 0 ? 1 : w;
}

// Cuts a word into pieces of at most width cells.
template <typename Char, typename Append>
void cut_word(std::basic_string_view<Char> word, int width, std::vector<std::string>& out,
              std::string& line, int& line_w, Append append) {
    for (const Char c : word) {
        const int w = std::max(0, cells_of(static_cast<char32_t>(c)));
        if (line_w + w > width && line_w > 0) {
            out.push_back(line);
            line.clear();
            line_w = 0;
        }
        append(line, c);
        line_w += w;
    }
}

// Words are separated by single spaces; a word longer than the width is cut.
template <typename Char, typename Append>
std::vector<std::string> wrap_units(std::basic_string_view<Char> cps, int width, Append append) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= cps.size()) {
        std::size_t end = cps.find(Char('\n'), start);
        if (end == std::basic_string_view<Char>::npos) {
            end = cps.size();
        }
        const std::basic_string_view<Char> para = cps.substr(start, end - start);
        std::string line;
        int line_w = 0;
        std::size_t i = 0;
        bool first_word = true;
        while (i <= para.size()) {
            std::size_t j = para.find(Char(' '), i);
            if (j == std::basic_string_view<Char>::npos) {
                j = para.size();
            }
            const std::basic_string_view<Char> word = para.substr(i, j - i);
            int ww = 0;
            for (const Char c : word) {
                ww += cells_of(static_cast<char32_t>(c));
            }
            if (first_word) {
                cut_word(word, width, out, line, line_w, append);
                first_word = false;
            } else if (line_w + 1 + ww <= width) {
                line += ' ';
                for (const Char c : word) {
                    append(line, c);
                }
                line_w += 1 + ww;
            } else {
                out.push_back(line);
                line.clear();
                line_w = 0;
                cut_word(word, width, out, line, line_w, append);
            }
            i = j + 1;
        }
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace

int text_width(std::string_view utf8) {
    if (is_ascii(utf8)) {
        return static_cast<int>(utf8.size());
    }
    int total = 0;
    for (char32_t cp : text::to_u32(text::decode_utf8_lossy(utf8))) {
        total += cells_of(cp);
    }
    return total;
}

std::vector<std::string> wrap_text(std::string_view utf8, int width) {
    width = std::max(1, width);
    if (is_ascii(utf8)) {
        return wrap_units(utf8, width, [](std::string& line, char c) { line += c; });
    }
    const std::u32string cps = text::to_u32(text::decode_utf8_lossy(utf8));
    return wrap_units(std::u32string_view(cps), width,
                      [](std::string& line, char32_t cp) { text::append_utf8(line, cp); });
}

}  // namespace velmora::tui
