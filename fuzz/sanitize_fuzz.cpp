// Child-output cleaning: whatever a program prints, the line shown holds valid UTF-8 and no
// control sequence or control character (only the tab stays), and cleaning it again
// changes nothing.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "os/utils.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw = velmora::fuzzing::bytes_of(data, size);
    // Lines reach the cleaning decoded (spawn_lines hands raw bytes to run_cmd, which
    // decodes them first); raw bytes are tried as well.
    for (const std::string& line : {velmora::text::decode_utf8_lossy(raw), std::string(raw)}) {
        if (!velmora::fuzzing::valid_utf8(line))
            continue;
        const std::string out = velmora::utils::_sanitize_for_tui(line);
        FUZZ_CHECK(velmora::fuzzing::valid_utf8(out));
        for (char32_t c : velmora::text::to_u32(out))
            FUZZ_CHECK(c == '\t' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)),
                       "U+%04X left in the cleaned line", static_cast<unsigned>(c));
        FUZZ_CHECK(velmora::utils::_sanitize_for_tui(out) == out, "cleaning is not stable");
    }
    return 0;
}
