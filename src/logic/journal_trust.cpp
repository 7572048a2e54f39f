#include "logic/journal_trust.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "logic/backup_names.hpp"
#include "logic/path_safety.hpp"
#include "text/lines.hpp"
#include "text/whitespace.hpp"

namespace velmora::journal_trust {

namespace {

using path_safety::is_within;

// Where a field's path must lie.
enum class Place {
    temporary,  // an installer temporary in a directory a run writes temporaries in
    written,    // in a place a run writes (its backups too: beside the entry, or under the
                // state directory's saved/ and backups/), never HOME or an ancestor of the
                // configuration root
    saved,      // a kept copy under <state>/saved/, links followed
    made_dir,   // a directory a run made: in a written place, the configuration root, or
                // one between HOME and such a place (undo only ever removes one empty)
};

struct Field {
    const char* name;
    fs::path value;
    Place place;
    bool optional = false;  // an empty field is not checked
};

// One line per record kind undo reads: where each path it names must lie.
std::vector<Field> fields_of(const journal::Record& record) {
    using Fields = std::vector<Field>;
    return std::visit(
        Overloaded{
            [](const journal::Start&) { return Fields{}; },
            [](const journal::End&) { return Fields{}; },
            [](const journal::Partial& r) {
                return Fields{{"path", r.path, Place::temporary}};
            },
            [](const journal::Backup& r) {
                return Fields{{"from", r.from, Place::written}, {"to", r.to, Place::written}};
            },
            [](const journal::Installed& r) {
                return Fields{{"path", r.path, Place::written}};
            },
            [](const journal::Edited& r) {
                return Fields{{"path", r.path, Place::written},
                              {"saved", r.saved, Place::saved, true}};
            },
            [](const journal::Link& r) {
                return Fields{{"path", r.path, Place::written}};
            },
            [](const journal::Removed& r) {
                return Fields{{"path", r.path, Place::written},
                              {"saved", r.saved, Place::saved, true}};
            },
            [](const journal::Created& r) {
                return Fields{{"path", r.path, Place::made_dir}};
            },
            [](const journal::Newest& r) {
                return Fields{{"path", r.path, Place::written}};
            },
            [](const journal::StepDone&) { return Fields{}; },
        },
        record);
}

fs::path normalized_or_empty(const fs::path& p) {
    return p.empty() ? p : path_safety::normalized(p).value_or(fs::path());
}

bool below(const fs::path& p, const fs::path& base) {
    return !base.empty() && p != base && is_within(p, base);
}
bool at_or_below(const fs::path& p, const fs::path& base) {
    return !base.empty() && is_within(p, base);
}

// The configuration root and the state directory hold what a run makes; the wallpaper
// target and the rofi theme directory may be made themselves.
bool in_written_place(const fs::path& real, const Places& pl) {
    if (below(real, pl.config_root) || below(real, pl.state) || at_or_below(real, pl.rofi_themes))
        return true;
    return std::any_of(pl.wallpaper_targets.begin(), pl.wallpaper_targets.end(),
                       [&](const fs::path& t) { return at_or_below(real, t); });
}

// The entry `p` names, its parent's links resolved (the entry itself is acted on as it
// is, never followed); nullopt when that cannot be done.
std::optional<fs::path> entry_of(const fs::path& p) {
    const std::string name = p.filename().string();
    if (!p.is_absolute() || name.empty() || name == "." || name == "..")
        return std::nullopt;
    const auto parent = path_safety::normalized(p.parent_path());
    if (!parent)
        return std::nullopt;
    return *parent / name;
}

// Why `p` may not stand in a field of kind `place` ("" when it may).
std::string why_not(const fs::path& p, Place place, const Places& pl) {
    if (place == Place::saved) {
        // As written: a saved/ (or a directory in it) that is a link leads out of it.
        const fs::path store = pl.state.empty() ? fs::path() : pl.state / "saved";
        const auto real = p.is_absolute() ? path_safety::normalized(p) : std::nullopt;
        if (!real || !below(*real, store))
            return "it is not a copy kept under " + (pl.state / "saved").string();
        return "";
    }
    const auto real = entry_of(p);
    if (!real)
        return "it cannot be resolved to an entry";
    const auto shown = [&] {
        return *real == p ? std::string() : " (it leads to " + real->string() + ")";
    };
    if (is_within(pl.home, *real))
        return "it is the home directory or above it" + shown();
    if (place == Place::made_dir) {
        if (in_written_place(*real, pl) || at_or_below(*real, pl.config_root))
            return "";
        std::vector<fs::path> made_in = {pl.config_root, pl.state, pl.rofi_themes};
        made_in.insert(made_in.end(), pl.wallpaper_targets.begin(), pl.wallpaper_targets.end());
        const bool leads_to_one =
            std::any_of(made_in.begin(), made_in.end(),
                        [&](const fs::path& q) { return !q.empty() && is_within(q, *real); });
        return leads_to_one ? "" : "it lies outside the places a run writes" + shown();
    }
    if (!pl.config_root.empty() && is_within(pl.config_root, *real))
        return "it holds the configuration root" + shown();
    if (place == Place::temporary) {
        if (!backup_names::is_partial_of_process(real->filename().string()))
            return "it is not a temporary copy of this installer";
        if (!at_or_below(real->parent_path(), pl.config_root) &&
            !in_written_place(real->parent_path(), pl))
            return "it lies outside the places a run writes" + shown();
        return "";
    }
    if (in_written_place(*real, pl))
        return "";
    return "it lies outside the places a run writes" + shown();
}

}  // namespace

Places places_of(Host& host, const fs::path& state) {
    Places pl;
    const fs::path home = host.home_dir();
    pl.home = path_safety::normalized(home).value_or(home);
    pl.config_root = normalized_or_empty(host.config_dir());
    pl.rofi_themes = normalized_or_empty(host.data_dir() / "rofi" / "themes");
    pl.state = normalized_or_empty(state);
    // The run asks xdg-user-dir first, then $XDG_PICTURES_DIR, then takes ~/Pictures.
    std::vector<fs::path> pictures;
    if (host.which("xdg-user-dir"))
        if (const auto out = host.capture({"xdg-user-dir", "PICTURES"});
            out && out->returncode == 0) {
            const auto lines = text::split_lines(text::trim(out->bytes));
            if (!lines.empty() && !text::trim(lines.back()).empty())
                pictures.emplace_back(text::trim(lines.back()));
        }
    if (const auto dir = host.pictures_dir())
        pictures.push_back(*dir);
    pictures.push_back(home / "Pictures");
    for (const fs::path& dir : pictures) {
        if (!dir.is_absolute())
            continue;
        const fs::path target = normalized_or_empty(dir / "wallpapers");
        if (!target.empty())
            pl.wallpaper_targets.push_back(target);
    }
    return pl;
}

std::string refusal(const journal::Record& record, const Places& places) {
    for (const Field& f : fields_of(record)) {
        if (f.value.empty() && f.optional)
            continue;
        const std::string why = why_not(f.value, f.place, places);
        if (!why.empty())
            return fmt::format(
                "Refusing the journal's {} record for {} ({}): {}; nothing was done for it",
                journal::type_name(record), f.value.string(), f.name, why);
    }
    return "";
}

std::string backup_refusal(const fs::path& original, const fs::path& backup, const Places& places) {
    for (const auto& [p, what] : {std::pair{backup, "backup"}, std::pair{original, "original"}}) {
        if (p.empty() && std::string_view(what) == "original")
            continue;
        const std::string why = why_not(p, Place::written, places);
        if (!why.empty())
            return fmt::format("Refusing the {} {}: {}; nothing was done for it", what, p.string(),
                               why);
    }
    return "";
}

}  // namespace velmora::journal_trust
