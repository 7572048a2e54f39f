#include "logic/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "fsops/bounded_read.hpp"
#include "fsops/fsops.hpp"
#include "logic/run_lock.hpp"
#include "logic/run_sequence.hpp"
#include "logic/state_names.hpp"
#include "os/spawn.hpp"

namespace velmora::journal {

namespace {

std::atomic<Journal*> g_active{nullptr};

// A record longer than this is not one this program wrote: skipped unread.
constexpr std::size_t kMaxRecord = 1024 * 1024;

std::string path_text(const fs::path& p) {
    return p.string();
}

std::string utc_stamp(std::time_t now, const char* format) {
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// The fields each known record type must carry as strings (beyond "v" and "type").
const std::vector<std::string>* required_fields(const std::string& type) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> known = {
        {"start", {"run", "mode"}},
        {"partial", {"path"}},
        {"backup", {"from", "to"}},
        {"installed", {"path"}},
        {"edited", {"path", "saved"}},
        {"link", {"path", "target"}},
        {"removed", {"path"}},
        {"end", {"outcome"}},
        {"created", {"path"}},
        {"newest", {"path"}},
        {"step_done", {}},
    };
    for (const auto& [name, fields] : known)
        if (name == type)
            return &fields;
    return nullptr;
}

// Why a parsed line is not a record this reader understands; empty when it is one.
std::string not_understood(const nlohmann::json& j) {
    if (!j.is_object())
        return "not a record";
    const auto v = j.find("v");
    if (v == j.end() || !v->is_number_integer())
        return "no schema version";
    if (v->get<long long>() != kSchemaVersion)
        return fmt::format("schema version {} is not {}", v->dump(), kSchemaVersion);
    const auto type = j.find("type");
    if (type == j.end() || !type->is_string())
        return "no record type";
    const auto* fields = required_fields(type->get<std::string>());
    if (!fields)
        return "unknown record type " + type->dump();
    for (const std::string& f : *fields) {
        const auto it = j.find(f);
        if (it == j.end() || !it->is_string())
            return fmt::format("{} record without \"{}\"", type->get<std::string>(), f);
    }
    return "";
}

// "20261215-113500-3" → ("20261215-113500", 3); no suffix → 1.
std::pair<std::string, long> split_id(const std::string& id) {
    const auto dash = id.rfind('-');
    if (dash != std::string::npos && dash > 8 && dash + 1 < id.size() &&
        std::all_of(id.begin() + static_cast<std::ptrdiff_t>(dash) + 1, id.end(),
                    [](char c) { return c >= '0' && c <= '9'; }) &&
        id.size() - dash <= 6)
        return {id.substr(0, dash), std::stol(id.substr(dash + 1))};
    return {id, 1};
}

}  // namespace

fs::path runs_dir(const fs::path& state) {
    return state / "runs";
}

fs::path saved_dir(const std::string& run_id, const fs::path& state) {
    return state / "saved" / run_id;
}

nlohmann::json choices_json(const InstallConfig& cfg) {
    return {
        {"run_mode", std::string(to_string(cfg.run_mode))},
        {"resolution", std::string(to_string(cfg.resolution))},
        {"keyboard_layout", cfg.keyboard_layout},
        {"clock_24h", cfg.clock_24h},
        {"default_editor", cfg.default_editor
                               ? nlohmann::json(std::string(to_string(*cfg.default_editor)))
                               : nlohmann::json(nullptr)},
        {"download_wallpapers", cfg.download_wallpapers},
        {"enable_asus", cfg.enable_asus},
        {"enable_blueman", cfg.enable_blueman},
        {"enable_ags", cfg.enable_ags},
        {"enable_quickshell", cfg.enable_quickshell},
        {"apply_sddm_wallpaper", cfg.apply_sddm_wallpaper},
        {"default_wallpaper", cfg.default_wallpaper},
    };
}

Journal::Journal(std::string_view mode, const nlohmann::json& details, const fs::path& runs,
                 Host& host)
    : state_(runs.parent_path()), host_(&host) {
    fsops::make_dirs(runs);
    // Taken before the file exists, so the scan of the journals in next() never meets a
    // start record half written.
    seq_ = run_sequence::next(state_);
    const std::time_t now = std::chrono::system_clock::to_time_t(host.now());
    const std::string base = utc_stamp(now, "%Y%m%d-%H%M%S");
    for (int n = 1; fd_ < 0; ++n) {
        id_ = n == 1 ? base : fmt::format("{}-{}", base, n);
        // A clock set back meets old ids; one whose journal was removed by hand still has
        // its saved copies, which a new run must not write into.
        if (n < 10000 && fsops::lexists(saved_dir(id_, state_)))
            continue;
        file_ = runs / (id_ + ".jsonl");
        // A new file of its own: O_EXCL never opens what stands there, a link included.
        fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
        if (fd_ < 0 && (errno != EEXIST || n > 10000))
            throw OsError(errno, file_);
    }
    saved_ = saved_dir(id_, state_);
    nlohmann::json start = details.is_object() ? details : nlohmann::json::object();
    start["run"] = id_;
    start["mode"] = std::string(mode);
    start["pid"] = static_cast<long long>(::getpid());
    start["time"] = utc_stamp(now, "%Y-%m-%dT%H:%M:%SZ");
    start["seq"] = seq_;
    record("start", std::move(start));
}

Journal::~Journal() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Journal::record(std::string_view type, nlohmann::json fields) {
    // Written in this order so that a reader (or grep) sees version and type first.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["v"] = kSchemaVersion;
    j["type"] = std::string(type);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // A name that is not UTF-8 is kept exactly beside its readable stand-in.
        if (it.value().is_string() &&
            !state_names::is_utf8(it.value().get_ref<const std::string&>())) {
            const std::string& bytes = it.value().get_ref<const std::string&>();
            j[it.key()] = state_names::readable(bytes);
            j[state_names::hex_key(it.key())] = state_names::to_hex(bytes);
            continue;
        }
        j[it.key()] = it.value();
    }
    // Anything else that is not UTF-8 (deeper inside) is written with replacement
    // characters rather than losing the record.
    const std::string line =
        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    if (type == "installed")
        installed_.insert(fs::path(fields.value("path", std::string())).lexically_normal());
    if (type == "end")
        ended_ = true;
    if (fd_ < 0 || !fsops::write_all(fd_, line))
        write_failed_ = true;
}

void Journal::partial(const fs::path& path) {
    record("partial", {{"path", path_text(path)}});
}
void Journal::backup(const fs::path& from, const fs::path& to) {
    record("backup", {{"from", path_text(from)}, {"to", path_text(to)}});
}
void Journal::installed(const fs::path& path, bool existed_before) {
    record("installed", {{"path", path_text(path)}, {"existed_before", existed_before}});
}
void Journal::edited(const fs::path& path, const fs::path& saved) {
    record("edited", {{"path", path_text(path)}, {"saved", path_text(saved)}});
}
void Journal::link(const fs::path& path, const std::string& target) {
    record("link", {{"path", path_text(path)}, {"target", target}});
}
void Journal::created(const fs::path& dir) {
    record("created", {{"path", path_text(dir)}});
}
void Journal::removed(const fs::path& path, const std::optional<std::string>& link_text) {
    nlohmann::json j = {{"path", path_text(path)}};
    if (link_text)
        j["link"] = *link_text;
    record("removed", std::move(j));
}
void Journal::end(std::string_view outcome) {
    record("end", {{"outcome", std::string(outcome)}});
}

bool Journal::inside_installed(const fs::path& path) const {
    const fs::path p = path.lexically_normal();
    std::lock_guard lock(mutex_);
    for (fs::path up = p; !up.empty(); up = up.parent_path()) {
        if (installed_.count(up))
            return true;
        if (up == up.parent_path())
            break;
    }
    return false;
}

fs::path Journal::save_copy(const fs::path& file) {
    int n;
    {
        std::lock_guard lock(mutex_);
        n = ++saved_count_;
    }
    const fs::path copy = saved_ / fmt::format("{}-{}", n, file.filename().string());
    fsops::make_dirs(saved_);
    fsops::copy_file_with_metadata(file, copy);
    return copy;
}

RunRecord::RunRecord(std::string_view mode, const nlohmann::json& details, const fs::path& runs,
                     Host& host) {
    try {
        journal_ = std::make_unique<Journal>(mode, details, runs, host);
    } catch (const std::exception&) {
        journal_.reset();
    }
}

RunRecord::~RunRecord() {
    if (!journal_)
        return;
    if (finished_)
        journal_->end("done");
    else if (const auto* token = utils::CancelScope::current(); token && token->cancelled())
        journal_->end("stopped");
    else
        journal_->end("failed");
}

void RunRecord::finish() {
    finished_ = true;
}

void note_partial(Journal* j, const fs::path& path) {
    if (j)
        j->partial(path);
}
void note_backup(Journal* j, const fs::path& from, const fs::path& to) {
    if (j && !j->inside_installed(from))
        j->backup(from, to);
}
void note_installed(Journal* j, const fs::path& path, bool existed_before) {
    if (j && !j->inside_installed(path))
        j->installed(path, existed_before);
}
void note_link(Journal* j, const fs::path& path, const std::string& target) {
    if (j && !j->inside_installed(path))
        j->link(path, target);
}
void note_created(Journal* j, const fs::path& dir) {
    if (j && !j->inside_installed(dir))
        j->created(dir);
}
void make_dirs_noted(Journal* j, const fs::path& dir) {
    if (dir.empty() || fsops::is_dir(dir))
        return;
    std::vector<fs::path> missing;  // deepest first
    for (fs::path up = dir; !up.empty() && !fsops::lexists(up); up = up.parent_path()) {
        missing.push_back(up);
        if (up == up.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        note_created(j, *it);
        fsops::make_dirs(*it);
    }
    fsops::make_dirs(dir);  // whatever stands in the way fails here, as fsops::make_dirs says
}
void note_removed(Journal* j, const fs::path& path) {
    if (!j || j->inside_installed(path))
        return;
    try {
        if (fsops::is_symlink(path)) {
            j->removed(path, fsops::read_link(path));
            return;
        }
        // A single file is small enough to keep; a removed tree (an old backup) is not.
        if (fsops::is_file(path)) {
            j->record("removed", {{"path", path.string()}, {"saved", j->save_copy(path).string()}});
            return;
        }
    } catch (const std::exception&) {
    }
    j->removed(path);
}
void before_edit(Journal* j, const fs::path& file) {
    if (!j || j->inside_installed(file))
        return;
    try {
        if (!fsops::is_file(file))
            return;
        j->edited(file, j->save_copy(file));
    } catch (const std::exception&) {
        // Without its saved copy the edit cannot be taken back; say so in the journal.
        j->record("edited", {{"path", file.string()}, {"saved", ""}});
    }
}

nlohmann::json RunJournal::start() const {
    for (const auto& r : records)
        if (r["type"] == "start")
            return r;
    return nlohmann::json::object();
}

std::string RunJournal::outcome() const {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if ((*it)["type"] == "end")
            return (*it)["outcome"].get<std::string>();
    return "";
}

RunJournal read_journal(const fs::path& file) {
    RunJournal out;
    out.file = file;
    out.id = file.stem().string();
    fsops::BoundedLineReader in(file, kMaxRecord);
    std::string line;
    for (;;) {
        const auto got = in.next(line);
        if (got == fsops::BoundedLineReader::Got::end)
            break;
        if (got == fsops::BoundedLineReader::Got::too_long) {
            out.skipped.push_back(
                fmt::format("line {}: longer than {} bytes", in.number(), kMaxRecord));
            continue;
        }
        if (line.empty())
            continue;
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        // Names kept as hex are turned back into their bytes first, so that the record is
        // checked as it will be used.
        std::string why = j.is_discarded()               ? "not JSON (cut short?)"
                          : !state_names::restore_all(j) ? "a name's bytes are not hex"
                                                         : not_understood(j);
        if (!why.empty()) {
            out.skipped.push_back(fmt::format("line {}: {}", in.number(), why));
            continue;
        }
        out.records.push_back(std::move(j));
    }
    return out;
}

bool run_id_less(const std::string& a, const std::string& b) {
    return split_id(a) < split_id(b);
}

std::vector<std::string> list_runs(const fs::path& runs) {
    std::vector<std::string> ids;
    if (!fsops::is_dir(runs))
        return ids;
    for (const std::string& name : fsops::list_dir(runs)) {
        const fs::path p(name);
        if (p.extension() == ".jsonl" && fsops::is_file(runs / name))
            ids.push_back(p.stem().string());
    }
    run_sequence::sort_runs(ids, runs);
    return ids;
}

}  // namespace velmora::journal
