// Journal records: any file reads back without an exception, every line either a record or
// one "line N: why" note, and a record undo accepts (journal_trust::refusal gives "") names
// only paths in the places a run writes: an installer temporary, the configuration root,
// the wallpaper target, the rofi theme directory or the state directory, `saved` copies
// under saved/, a made directory at most on the way to one of these; never HOME or above.
//
// The machine is a fixed tree (/tmp/velmora-fuzz-journal), so seeds can name its paths; a
// link in it leads out to /.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/overloaded.hpp"
#include "fuzz_check.hpp"
#include "fuzz_host.hpp"
#include "logic/journal.hpp"
#include "logic/journal_records.hpp"
#include "logic/journal_trust.hpp"
#include "logic/run_lock.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::fuzzing::ScratchHost;

const fs::path kRoot = "/tmp/velmora-fuzz-journal";
const fs::path kHome = kRoot / "home";

// `p` is `base` or below it, component by component (both lexically normal).
bool at_or_below(const fs::path& p, const fs::path& base) {
    auto b = base.begin();
    for (auto it = p.begin(); b != base.end(); ++it, ++b)
        if (it == p.end() || *it != *b)
            return false;
    return true;
}

struct Oracle {
    fs::path home, config, state, rofi;
    std::vector<fs::path> walls;
};

Oracle& oracle() {
    static Oracle o;
    return o;
}

// The entry a field names as undo acts on it: its parent's links resolved.
std::optional<fs::path> entry(const std::string& value, bool follow) {
    const fs::path p(value);
    if (!p.is_absolute())
        return std::nullopt;
    std::error_code ec;
    if (follow) {
        fs::path real = fs::weakly_canonical(p, ec);
        return ec ? std::nullopt : std::optional(real.lexically_normal());
    }
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
    if (ec)
        return std::nullopt;
    return (parent / name).lexically_normal();
}

// The paths undo acts on, by kind (journal_records.hpp); other fields it never reads as
// paths. Written out here, apart from the trust check's own table, as the fuzzer's oracle.
std::vector<std::pair<std::string, std::string>> paths_of(const velmora::journal::Record& r) {
    namespace j = velmora::journal;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    return std::visit(velmora::Overloaded{
                          [](const j::Partial& x) {
                              return Fields{{"path", x.path.string()}};
                          },
                          [](const j::Backup& x) {
                              return Fields{{"from", x.from.string()}, {"to", x.to.string()}};
                          },
                          [](const j::Installed& x) {
                              return Fields{{"path", x.path.string()}};
                          },
                          [](const j::Edited& x) {
                              return Fields{{"path", x.path.string()}, {"saved", x.saved.string()}};
                          },
                          [](const j::Link& x) {
                              return Fields{{"path", x.path.string()}};
                          },
                          [](const j::Removed& x) {
                              return Fields{{"path", x.path.string()}, {"saved", x.saved.string()}};
                          },
                          [](const j::Created& x) {
                              return Fields{{"path", x.path.string()}};
                          },
                          [](const j::Newest& x) {
                              return Fields{{"path", x.path.string()}};
                          },
                          [](const auto&) { return Fields{}; },
                      },
                      r);
}

void check_accepted(const velmora::journal::Record& record) {
    const Oracle& o = oracle();
    const std::string type(velmora::journal::type_name(record));
    for (const auto& [field, value] : paths_of(record)) {
        const bool saved = field == "saved";
        if (value.empty() && saved)
            continue;  // an edit or removal without a kept copy
        const auto real = entry(value, saved);
        FUZZ_CHECK(real, "accepted %s record: %s %s cannot be resolved", type.c_str(),
                   field.c_str(), value.c_str());
        if (saved) {
            FUZZ_CHECK(at_or_below(*real, o.state / "saved") && *real != o.state / "saved",
                       "accepted %s record keeps a copy outside saved/: %s", type.c_str(),
                       real->c_str());
            continue;
        }
        FUZZ_CHECK(!at_or_below(o.home, *real), "accepted %s record: %s is HOME or above it",
                   type.c_str(), real->c_str());
        bool in_place = at_or_below(*real, o.config) || at_or_below(*real, o.state) ||
                        at_or_below(*real, o.rofi);
        for (const fs::path& w : o.walls) in_place = in_place || at_or_below(*real, w);
        if (type == "created") {
            // A directory on the way from HOME to a place.
            for (const fs::path& q : {o.config, o.state, o.rofi})
                in_place = in_place || at_or_below(q, *real);
            for (const fs::path& w : o.walls) in_place = in_place || at_or_below(w, *real);
        }
        FUZZ_CHECK(in_place, "accepted %s record: %s %s lies outside the places a run writes",
                   type.c_str(), field.c_str(), real->c_str());
        if (type != "created")
            FUZZ_CHECK(!at_or_below(o.config, *real) || type == "partial",
                       "accepted %s record: %s holds the configuration root", type.c_str(),
                       real->c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code ec;
    fs::remove_all(kRoot, ec);
    ScratchHost host(kHome);
    const fs::path state = velmora::run_lock::state_dir(host);
    for (const fs::path& d : {kHome / ".config/hypr", state / "saved/r1", state / "runs",
                              kHome / ".local/share/rofi/themes", kHome / "Pictures/wallpapers"})
        fs::create_directories(d);
    fs::create_directory_symlink("/", kHome / ".config/out");
    fs::create_directory_symlink("/etc", state / "saved/out");
    fs::create_directory_symlink(kHome, kHome / "Pictures/wallpapers/home");
    Oracle& o = oracle();
    o.home = kHome;
    o.config = kHome / ".config";
    o.state = state;
    o.rofi = kHome / ".local/share/rofi/themes";
    o.walls = {kHome / "Pictures/wallpapers"};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = oracle().state / "runs/20270101-000000.jsonl";
    velmora::fuzzing::write_file(file, velmora::fuzzing::bytes_of(data, size));
    const velmora::journal::RunJournal j = velmora::journal::read_journal(file);
    (void)j.start();
    (void)j.outcome();
    std::size_t lines = 0;
    for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    FUZZ_CHECK(j.records.size() + j.skipped.size() <= lines + 1);
    ScratchHost host(kHome);
    const auto places = velmora::journal_trust::places_of(host, oracle().state);
    for (const velmora::journal::Record& record : j.records) {
        const std::string why = velmora::journal_trust::refusal(record, places);
        if (why.empty())
            check_accepted(record);
    }
    return 0;
}
