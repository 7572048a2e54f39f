#include "text/lines.hpp"

#include "text/utf8.hpp"

namespace velmora::text {

namespace {

// Length of the line boundary starting at byte i, or 0 when there is none.
std::size_t boundary_at(std::string_view s, std::size_t i) {
    // char may be signed, and then 0xC2 and 0xE2 would not match their cases.
    const auto b = static_cast<unsigned char>(s[i]);
    switch (b) {
        case '\r':
            return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        case '\n':
        case '\v':
        case '\f':
        case 0x1C:
        case 0x1D:
        case 0x1E:
            return 1;
        case 0xC2:  // U+0085
            return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
        case 0xE2:  // U+2028, U+2029
            return (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                     static_cast<unsigned char>(s[i + 2]) == 0xA9))
                       ? 3
                       : 0;
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text, bool keep_ends) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = boundary_at(text, i);
        if (!n) {
            ++i;
            continue;
        }
        // In a\r\nb the boundary is at i = 1 with n = 2: the line is a, or a\r\n with keep_ends,
        // and the next one starts at 3.
        lines.emplace_back(text.substr(start, (keep_ends ? i + n : i) - start));
        i += n;
        start = i;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

// Two bytes are tried before one: the last byte of CR LF alone would pass as LF and leave the CR
// in the line.
std::string_view line_ending(std::string_view line) {
    // The boundary, if any, is the last one of the line; look at the last 1–3 bytes.
    for (std::size_t n : {2u, 3u, 1u}) {
        if (line.size() < n)
            continue;
        const std::size_t at = line.size() - n;
        if (boundary_at(line, at) == n)
            return line.substr(at);
    }
    return {};
}

std::string_view strip_line_ending(std::string_view line) {
    return line.substr(0, line.size() - line_ending(line).size());
}

bool is_one_line_text(std::string_view text) {
    // Valid UTF-8 decodes to itself; an invalid sequence would come back as U+FFFD.
    if (decode_utf8_lossy(text) != text)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (boundary_at(text, i) != 0)
            return false;
    for (const char32_t cp : to_u32(text))
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return false;
    return true;
}

}  // namespace velmora::text
