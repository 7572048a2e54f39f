// UTF-8 decoding with replacement and the line-boundary rules: any bytes decode to valid
// UTF-8 that decodes to itself and survives the code point round trip; split lines join
// back to the text, and no line holds a boundary but at its end.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace {

using velmora::fuzzing::valid_utf8;

bool holds_boundary(std::string_view s) {
    for (const char* b : {"\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xC2\x85",
                          "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (s.find(b) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::text;
    const std::string_view in = velmora::fuzzing::bytes_of(data, size);
    const std::string text = decode_utf8_lossy(in);
    FUZZ_CHECK(valid_utf8(text));
    FUZZ_CHECK(decode_utf8_lossy(text) == text);
    FUZZ_CHECK(valid_utf8(in) == (text == in));
    FUZZ_CHECK(to_utf8(to_u32(text)) == text);

    const auto kept = split_lines(text, true);
    const auto bare = split_lines(text, false);
    FUZZ_CHECK(kept.size() == bare.size());
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        joined += kept[i];
        FUZZ_CHECK(strip_line_ending(kept[i]) == bare[i]);
        FUZZ_CHECK(!holds_boundary(bare[i]), "line %zu holds a boundary", i);
        FUZZ_CHECK(std::string(bare[i]) + std::string(line_ending(kept[i])) == kept[i]);
        // Only the last line may go without its boundary.
        FUZZ_CHECK(i + 1 == kept.size() || !line_ending(kept[i]).empty());
    }
    FUZZ_CHECK(joined == text);
    if (is_one_line_text(in)) {
        FUZZ_CHECK(valid_utf8(in));
        FUZZ_CHECK(!holds_boundary(in));
        FUZZ_CHECK(split_lines(in).size() <= 1);
        for (char32_t c : to_u32(in)) FUZZ_CHECK(c >= 0x20 && !(c >= 0x7F && c <= 0x9F));
    }
    return 0;
}
