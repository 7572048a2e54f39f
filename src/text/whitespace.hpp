#pragma once
// The one white-space set of the installer, used by trimming and by the regex class \s:
// U+0009–U+000D, U+001C–U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
#include <string>
#include <string_view>

namespace velmora::text {

bool is_space(char32_t cp) noexcept;

// PCRE2 character-class body (without brackets) matching exactly the set above.
extern const char* const kSpaceClassBody;

std::string trim(std::string_view s);
std::string ltrim(std::string_view s);
std::string rtrim(std::string_view s);

}  // namespace velmora::text
