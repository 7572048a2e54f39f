#pragma once
// UTF-8 decoding and encoding. Invalid sequences become U+FFFD, one per maximal
// invalid subpart (the WHATWG / Unicode "best practice" rule).
#include <string>
#include <string_view>

namespace velmora::text {

// Bytes → valid UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Valid UTF-8 (e.g. the result of decode_utf8_lossy) ↔ code points.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

}  // namespace velmora::text
