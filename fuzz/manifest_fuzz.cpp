// The manifest: any file either reads as no manifest or as one whose every path is a plain
// name below the configuration root, and which, written again, reads back the same.
#include <cstdint>

#include "fuzz_check.hpp"
#include "logic/manifest.hpp"
#include "logic/state_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using namespace velmora;
    const fs::path file = fuzzing::scratch() / "manifest.json";
    fuzzing::write_file(file, fuzzing::bytes_of(data, size));
    const auto m = manifest::load(file);
    if (!m)
        return 0;
    for (const auto& [path, entry] : m->files) {
        FUZZ_CHECK(state_names::is_relative_name(path), "file %s", path.c_str());
        FUZZ_CHECK(entry.hash.hex().size() == 32, "hash of %zu digits", entry.hash.hex().size());
    }
    for (const std::string& path : m->omitted)
        FUZZ_CHECK(state_names::is_relative_name(path), "omitted %s", path.c_str());
    const fs::path again = fuzzing::scratch() / "again.json";
    manifest::save(*m, again);
    const auto back = manifest::load(again);
    FUZZ_CHECK(back && *back == *m, "the manifest does not read back as written");
    return 0;
}
