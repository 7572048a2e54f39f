// The key decoder: whatever a terminal sends after ESC, whatever character or key code
// ncurses hands over, decoding never fails, and a key it gives has a valid UTF-8 name that
// the bindings' own spelling reads back to the same key.
#include <curses.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "text/utf8.hpp"
#include "tui/key.hpp"
#include "tui/ncurses_terminal.hpp"

namespace {

using velmora::tui::Key;

void check_key(const Key& k) {
    FUZZ_CHECK(!k.name.empty());
    FUZZ_CHECK(velmora::fuzzing::valid_utf8(k.name), "name of %zu bytes", k.name.size());
    if (k.printable()) {
        FUZZ_CHECK(velmora::tui::key_from_name(k.name) == k, "key %s", k.name.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::tui;
    if (size == 0)
        return 0;
    const std::string_view raw = velmora::fuzzing::bytes_of(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            // What the terminal reads after ESC: at most 17 characters (read_escape).
            std::u32string cps = velmora::text::to_u32(velmora::text::decode_utf8_lossy(raw));
            if (cps.size() > 17)
                cps.resize(17);
            if (const auto k = decode_escape_sequence(velmora::text::to_utf8(cps)))
                check_key(*k);
            break;
        }
        case 1: {
            // A character or key code as get_wch gives it.
            std::uint32_t code = 0;
            std::memcpy(&code, raw.data(), std::min<std::size_t>(raw.size(), 4));
            const bool is_key_code = raw.size() > 4 && (raw[4] & 1);
            if (is_key_code)
                code %= KEY_MAX + 1;
            else
                check_key(key_for_char(code));
            if (const auto k = decode_curses_key(static_cast<int>(code), is_key_code))
                check_key(*k);
            break;
        }
        case 2:
            if (const auto k = decode_extended_key_name(raw))
                check_key(*k);
            break;
        default:
            for (const std::string& name : split_key_list(raw)) {
                FUZZ_CHECK(!name.empty() && name.front() != ' ' && name.back() != ' ');
                FUZZ_CHECK(name.find(',') == std::string::npos);
                if (velmora::fuzzing::valid_utf8(name))
                    check_key(key_from_name(name));
            }
    }
    return 0;
}
