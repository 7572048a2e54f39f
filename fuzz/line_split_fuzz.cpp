// The line splitter of child output, through spawn_lines with `cat` echoing the input:
// every line comes without its line feed, at most 64 KiB and the cut mark long; a line
// below the bound arrives exactly as printed, a longer one as a prefix of it, cut at a
// character boundary and marked, and nothing else of it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "os/spawn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::utils;
    const std::string input(velmora::fuzzing::bytes_of(data, size));
    std::vector<std::string> got;
    const int status = spawn_lines(SpawnRequest{.argv = {"/bin/cat"}, .input = input},
                                   [&](std::string_view line) { got.emplace_back(line); });
    FUZZ_CHECK(status == 0);
    std::vector<std::string> printed;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t lf = input.find('\n', start);
        const std::size_t end = lf == std::string::npos ? input.size() : lf;
        printed.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    FUZZ_CHECK(got.size() == printed.size(), "%zu lines for %zu printed", got.size(),
               printed.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string& line = got[i];
        const std::string& want = printed[i];
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        if (want.size() < MAX_LINE_BYTES) {
            FUZZ_CHECK(line == want, "line %zu changed", i);
            continue;
        }
        FUZZ_CHECK(line.size() <= MAX_LINE_BYTES + LINE_CUT_MARK.size());
        FUZZ_CHECK(line.ends_with(LINE_CUT_MARK), "line %zu of %zu bytes is not marked", i,
                   want.size());
        const std::string kept = line.substr(0, line.size() - LINE_CUT_MARK.size());
        FUZZ_CHECK(want.compare(0, kept.size(), kept) == 0, "line %zu is no prefix", i);
        FUZZ_CHECK(kept.size() + 4 > MAX_LINE_BYTES, "line %zu cut too short", i);
        // Valid text stays valid when cut.
        if (velmora::fuzzing::valid_utf8(want.substr(0, MAX_LINE_BYTES + 4)))
            FUZZ_CHECK(velmora::fuzzing::valid_utf8(kept), "line %zu cut inside a character", i);
    }
    return 0;
}
