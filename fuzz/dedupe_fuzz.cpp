// The duplicate cleanup reading the user's overlay files: whatever the base and the overlay
// hold (any bytes, any line ends), an overlay left alone keeps its bytes; a changed one has
// a copy of its old bytes beside it first, and keeps every line but the dropped entries,
// each of which matches the pattern and is in the base file too.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "logic/dedupe.hpp"
#include "text/files.hpp"
#include "text/lines.hpp"
#include "text/whitespace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using namespace velmora;
    static const char* const kPatterns[] = {
        R"(^\s*exec-once\s*=)", R"(^\s*(windowrule|layerrule)\s*=)", R"(^\s*bind[a-z]*\s*=)"};
    static const text::Regex patterns[] = {text::Regex(kPatterns[0]), text::Regex(kPatterns[1]),
                                           text::Regex(kPatterns[2])};
    if (size == 0)
        return 0;
    const text::Regex& pattern = patterns[data[0] % 3];
    const std::string_view rest = fuzzing::bytes_of(data + 1, size - 1);
    const std::size_t split = rest.find('\0');
    const std::string base(rest.substr(0, split));
    const std::string user(split == std::string_view::npos ? "" : rest.substr(split + 1));

    const fs::path dir = fuzzing::scratch() / "hypr";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fuzzing::write_file(dir / "configs/Keybinds.conf", base);
    fuzzing::write_file(dir / "UserConfigs/UserKeybinds.conf", user);
    dedupe::_strip_duplicates_from_file(
        dir / "configs/Keybinds.conf", dir / "UserConfigs/UserKeybinds.conf", pattern,
        [](const std::string&) {}, "UserKeybinds");
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(dir / "UserConfigs"))
        if (e.path().filename() != "UserKeybinds.conf")
            copies.push_back(e.path());
    const std::string now = fuzzing::read_file(dir / "UserConfigs/UserKeybinds.conf");
    FUZZ_CHECK(fuzzing::read_file(dir / "configs/Keybinds.conf") == base);
    if (copies.empty()) {
        FUZZ_CHECK(now == user, "the overlay changed without a copy of its old bytes");
        return 0;
    }
    FUZZ_CHECK(copies.size() == 1);
    FUZZ_CHECK(fuzzing::read_file(copies[0]) == user, "the copy is not the old overlay");
    // The lines as the cleanup reads them; what is gone is an entry of the base.
    const auto lines_of = [](const fs::path& f) {
        return text::split_lines(text::read_config_file(f));
    };
    std::set<std::string> base_entries;
    for (const std::string& l : lines_of(dir / "configs/Keybinds.conf"))
        if (pattern.search(l))
            base_entries.insert(text::trim(l));
    const auto before = lines_of(copies[0]);
    const auto after = lines_of(dir / "UserConfigs/UserKeybinds.conf");
    std::size_t j = 0;
    bool dropped = false;
    for (const std::string& l : before) {
        if (j < after.size() && after[j] == l) {
            ++j;
            continue;
        }
        FUZZ_CHECK(pattern.search(l) && base_entries.count(text::trim(l)), "the line '%s' is gone",
                   l.c_str());
        dropped = true;
    }
    FUZZ_CHECK(dropped);
    FUZZ_CHECK(j == after.size() || (after.size() == 1 && after[0].empty() && j == 0),
               "lines were added");
    return 0;
}
