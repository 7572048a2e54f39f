/*
 * Trims white space from the ends of UTF-8 text by code point, not by byte. One scanner walks
 * forward and one backward over whole sequences, testing each decoded code point with is_space,
 * and the trim functions copy what lies between the offsets. kSpaceClassBody spells out the same
 * set for regexes, so the two must change together.
 */
#include "text/whitespace.hpp"

#include "text/utf8.hpp"

namespace velmora::text {

bool is_space(char32_t cp) noexcept {
    if (cp < 0x80)
        return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

const char* const kSpaceClassBody =
    "\\x{09}-\\x{0D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
    "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

namespace {

// Decodes the code point that starts at byte i (valid UTF-8 assumed; a stray byte
// counts as one non-space unit) and returns its length.
std::size_t cp_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80           ? 1
                    : (b0 >> 5) == 0x6  ? 2
                    : (b0 >> 4) == 0xE  ? 3
                    : (b0 >> 3) == 0x1E ? 4
                                        : 1;
    // A sequence cut off by the end of the text counts as one byte, so i + n stays within s.
    if (i + n > s.size())
        n = 1;
    const auto u = to_u32(s.substr(i, n));
    cp = u.size() == 1 ? u[0] : U'\uFFFD';
    return n;
}

std::size_t first_non_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        const std::size_t n = cp_at(s, i, cp);
        if (!is_space(cp))
            break;
        i += n;
    }
    return i;
}

std::size_t end_of_non_space(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        char32_t cp;
        const std::size_t n = cp_at(s, start, cp);
        // The sequence must finish exactly at end. For "a" plus a stray 0x80, start backs up to 0,
        // n is 1 and end is 2, so the stray byte is kept.
        if (start + n != end || !is_space(cp))
            break;
        end = start;
    }
    return end;
}

}  // namespace

std::string ltrim(std::string_view s) {
    return std::string(s.substr(first_non_space(s)));
}

std::string rtrim(std::string_view s) {
    return std::string(s.substr(0, end_of_non_space(s)));
}

std::string trim(std::string_view s) {
    const std::size_t b = first_non_space(s);
    // For all-space input b equals s.size(), and the result is empty.
    return std::string(s.substr(b, end_of_non_space(s.substr(b))));
}

}  // namespace velmora::text
