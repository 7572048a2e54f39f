#include "tui/width.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace velmora::tui {

namespace {

struct Range {
    char32_t lo;
    char32_t hi;
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool in(const Range (&table)[N], char32_t cp) {
    std::size_t lo = 0;
    std::size_t hi = N;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (cp < table[mid].lo) {
            hi = mid;
        } else if (cp > table[mid].hi) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

}  // namespace

int char_width(char32_t cp) noexcept {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        return -1;
    }
    if (cp < 0x300) {
        return 1;
    }
    if (in(kZeroWidth, cp)) {
        return 0;
    }
    return in(kWide, cp) ? 2 : 1;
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
            std::string word8 = text::to_utf8(word);
            const int ww = text_width(word8);
            if (first_word) {
                cut_word(word, width, out, line, line_w);
                first_word = false;
            } else if (line_w + 1 + ww <= width) {
                line += ' ';
                line += word8;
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
