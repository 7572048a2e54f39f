// Packs of the base store: any file either is no pack or one whose every entry lies within
// its contents, in hash order; a content is handed out only with its recorded size and
// hash, by the store too, and a prune with nothing named leaves no pack behind.
#include <fcntl.h>

#include <cstdint>

#include "base/unique_fd.hpp"
#include "fuzz_check.hpp"
#include "logic/base_pack.hpp"
#include "logic/base_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using namespace velmora;
    const fs::path state = fuzzing::scratch() / "state";
    const fs::path store = base_store::dir(state);
    std::error_code ec;
    fs::remove_all(store, ec);
    const std::string name = "pack-" + std::string(32, '0');
    fuzzing::write_file(store / name, fuzzing::bytes_of(data, size));
    const UniqueFd dir(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FUZZ_CHECK(dir.fd >= 0);
    const base_pack::Reader pack(dir.fd, name.c_str());
    if (!pack.valid())
        return 0;
    FUZZ_CHECK(pack.content_bytes() + base_pack::Reader::kHeader + base_pack::Reader::kTrailer +
                   pack.count() * base_pack::Reader::kRecord ==
               size);
    std::vector<base_pack::Ref> refs;
    const bool whole = pack.each([&](const base_pack::Ref& r) { refs.push_back(r); });
    for (const base_pack::Ref& r : refs) {
        FUZZ_CHECK(r.offset >= base_pack::Reader::kHeader &&
                   r.offset + r.size <= base_pack::Reader::kHeader + pack.content_bytes());
        const auto content = pack.content(r);
        if (content) {
            FUZZ_CHECK(content->size() == r.size);
            FUZZ_CHECK(base_pack::hash_of(*content) == r.hash);
        }
        if (const auto found = pack.find(r.hash); found && whole)
            FUZZ_CHECK(found->hash == r.hash);
        if (const auto stored = base_store::find(state, r.hash.hex()))
            FUZZ_CHECK(base_pack::hash_of(fuzzing::read_file(*stored)) == r.hash);
    }
    const std::vector<manifest::Hash> none;
    base_store::prune(state, &none);
    FUZZ_CHECK(!fs::exists(store / name), "a pack nothing names was kept");
    return 0;
}
