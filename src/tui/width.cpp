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

int text_width(std::string_view utf8) {
    int total = 0;
    for (char32_t cp : text::to_u32(text::decode_utf8_lossy(utf8))) {
        const int w = char_width(cp);
        total += w < 0 ? 1 : w;
    }
    return total;
}

}  // namespace velmora::tui

namespace velmora::tui {

namespace {

// Cuts a word into pieces of at most width cells.
void cut_word(const std::u32string& word, int width, std::vector<std::string>& out,
              std::string& line, int& line_w) {
    for (char32_t cp : word) {
        const int w = std::max(0, char_width(cp) < 0 ? 1 : char_width(cp));
        if (line_w + w > width && line_w > 0) {
            out.push_back(line);
            line.clear();
            line_w = 0;
        }
        text::append_utf8(line, cp);
        line_w += w;
    }
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view utf8, int width) {
    std::vector<std::string> out;
    width = std::max(1, width);
    const std::u32string cps = text::to_u32(text::decode_utf8_lossy(utf8));
    std::size_t start = 0;
    while (start <= cps.size()) {
        std::size_t end = cps.find(U'\n', start);
        if (end == std::u32string::npos) {
            end = cps.size();
        }
        const std::u32string para = cps.substr(start, end - start);
        std::string line;
        int line_w = 0;
        std::size_t i = 0;
        bool first_word = true;
        while (i <= para.size()) {
            std::size_t j = para.find(U' ', i);
            if (j == std::u32string::npos) {
                j = para.size();
            }
            const std::u32string word = para.substr(i, j - i);
            int ww = 0;
            for (const char32_t cp : word) {
                const int w = char_width(cp);
                ww += w < 0 ? 1 : w;
            }
            if (first_word) {
                cut_word(word, width, out, line, line_w);
                first_word = false;
            } else if (line_w + 1 + ww <= width) {
                line += ' ';
                for (const char32_t cp : word) {
                    text::append_utf8(line, cp);
                }
                line_w += 1 + ww;
            } else {
                out.push_back(line);
                line.clear();
                line_w = 0;
                cut_word(word, width, out, line, line_w);
            }
            i = j + 1;
        }
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace velmora::tui
