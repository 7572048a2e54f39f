/*
 * Writes the account of a run as it happens and reads such accounts back. RunRecord owns a Journal
 * for the length of a run; the note_ functions and before_edit decide whether a change deserves a
 * record, and Journal::record formats and appends it. The set of installed paths links the two:
 * once an entry is recorded as installed, most later changes inside it are left out. read_journal
 * and list_runs work from the files alone and need no Journal object.
 */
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
#include "os/spawn.hpp"

namespace velmora::journal {

namespace {

// A record longer than this is not one this program wrote: skipped unread.
constexpr std::size_t kMaxRecord = 1024 * 1024;

std::string utc_stamp(std::time_t now, const char* format) {
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    // Room for both formats in use: the id stamp takes 15 characters and the record time 20, plus
    // the terminating null.
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

}  // namespace

fs::path saved_dir(const std::string& run_id, const fs::path& state) {
    return state / "saved" / run_id;
}

// Enums are stored by their to_string names. An editor left unchanged stays absent here rather
// than becoming an empty name.
Choices choices_of(const InstallConfig& cfg) {
    return {
        .run_mode = std::string(to_string(cfg.run_mode)),
        .resolution = std::string(to_string(cfg.resolution)),
        .keyboard_layout = cfg.keyboard_layout,
        .clock_24h = cfg.clock_24h,
        .default_editor = cfg.default_editor
                              ? std::optional(std::string(to_string(*cfg.default_editor)))
                              : std::nullopt,
        .download_wallpapers = cfg.download_wallpapers,
        .enable_asus = cfg.enable_asus,
        .enable_blueman = cfg.enable_blueman,
        .enable_ags = cfg.enable_ags,
        .enable_quickshell = cfg.enable_quickshell,
        .apply_sddm_wallpaper = cfg.apply_sddm_wallpaper,
        .default_wallpaper = cfg.default_wallpaper,
    };
}

Journal::Journal(std::string_view mode, const StartDetails& details, const fs::path& runs,
                 Host& host)
    : state_(runs.parent_path()), host_(&host) {
    fsops::make_dirs(runs);
    // Taken before the file exists, so the scan of the journals in next() never meets a
    // start record half written.
    seq_ = run_sequence::next(state_);
    // One clock reading serves both the id and the start record's time, so the two agree.
    const std::time_t now = std::chrono::system_clock::to_time_t(host.now());
    const std::string base = utc_stamp(now, "%Y%m%d-%H%M%S");
    // The first try is the bare stamp, then "-2", "-3" and so on, so two runs started within the
    // same second get "20261215-113500" and "20261215-113500-2".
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
        // Only EEXIST moves on to the next number. Other errors are thrown at once, and EEXIST too
        // once n has passed 10000, which keeps the loop finite.
        if (fd_ < 0 && (errno != EEXIST || n > 10000))
            throw OsError(errno, file_);
    }
    saved_ = saved_dir(id_, state_);
    Start start{details};
    start.run = id_;
    start.mode = std::string(mode);
    start.pid = static_cast<long long>(::getpid());
    start.time = utc_stamp(now, "%Y-%m-%dT%H:%M:%SZ");
    start.seq = seq_;
    record(start);
}

Journal::~Journal() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The line is formatted before the lock is taken and written with its newline under it, so records
// from several threads do not mix within a line.
void Journal::record(const Record& record) {
    const std::string line = format_record(record) + "\n";
    std::lock_guard lock(mutex_);
    // Remembered whether or not the write below succeeds, so inside_installed answers the same for
    // a journal that can no longer be written.
    if (const auto* installed = std::get_if<Installed>(&record))
        installed_.insert(installed->path.lexically_normal());
    if (std::holds_alternative<End>(record))
        ended_ = true;
    if (fd_ < 0 || !fsops::write_all(fd_, line))
        write_failed_ = true;
}

void Journal::partial(const fs::path& path) {
    record(Partial{path});
}
void Journal::backup(const fs::path& from, const fs::path& to) {
    record(Backup{from, to});
}
void Journal::installed(const fs::path& path, bool existed_before) {
    record(Installed{path, existed_before});
}
void Journal::edited(const fs::path& path, const fs::path& saved) {
    record(Edited{path, saved});
}
void Journal::link(const fs::path& path, const std::string& target) {
    record(Link{path, target});
}
void Journal::created(const fs::path& dir) {
    record(Created{dir});
}
void Journal::removed(const fs::path& path, const std::optional<std::string>& link_text) {
    // An absent link text becomes "", which the formatter leaves out of the line.
    record(Removed{.path = path, .link = link_text.value_or(""), .saved = {}});
}
void Journal::end(std::string_view outcome) {
    record(End{std::string(outcome)});
}

// Climbs from the path through its parents until one is in the set. With "/h/a" installed,
// "/h/a/b/c" is found at the third step, while "/h/ab" never matches because whole components are
// compared.
bool Journal::inside_installed(const fs::path& path) const {
    // Normalized the same way as on insertion; otherwise "/h/./a" would miss "/h/a".
    const fs::path p = path.lexically_normal();
    std::lock_guard lock(mutex_);
    for (fs::path up = p; !up.empty(); up = up.parent_path()) {
        if (installed_.count(up))
            return true;
        // The parent of "/" is "/" itself, so without this check an absolute path would loop
        // forever. A relative path ends when its parent is empty.
        if (up == up.parent_path())
            break;
    }
    return false;
}

// The running number keeps files of the same name apart: two files called config become "1-config"
// and "2-config". Only the counter is taken under the lock, so a slow copy does not hold up other
// threads' records.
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

RunRecord::RunRecord(std::string_view mode, const StartDetails& details, const fs::path& runs,
                     Host& host) {
    // Failing to create the journal must not stop the run; journal() then returns null, which the
    // note_ functions accept.
    try {
        journal_ = std::make_unique<Journal>(mode, details, runs, host);
    } catch (const std::exception&) {
        journal_.reset();
    }
}

// The outcome is decided here, on destruction. finish() wins over a cancelled token, and the token
// is looked up only now, so "stopped" needs the cancel scope to be still in place when this object
// goes away.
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

// Unlike its siblings, this one records even inside an installed entry.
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
    // Collects each missing level up to the first one that exists. If only "/h" exists, "/h/a/b"
    // gives "/h/a/b" and then "/h/a".
    for (fs::path up = dir; !up.empty() && !fsops::lexists(up); up = up.parent_path()) {
        missing.push_back(up);
        if (up == up.parent_path())
            break;
    }
    // Walked in reverse so that parents come before children. Each note precedes its directory: a
    // kill in between can leave a record of a directory that was not made, but not an unrecorded
    // directory.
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
        // Links are tested before files, so that a link to a file is kept as its text and not as a
        // copy of its target.
        if (fsops::is_symlink(path)) {
            j->removed(path, fsops::read_link(path));
            return;
        }
        // A single file is small enough to keep; a removed tree (an old backup) is not.
        if (fsops::is_file(path)) {
            // The copy is finished before the record is written, so a record with a saved path
            // does not point at a copy that failed.
            j->record(Removed{.path = path, .link = {}, .saved = j->save_copy(path)});
            return;
        }
    } catch (const std::exception&) {
    }
    // Reached for directories and after a failure above: the record then holds the path alone,
    // with nothing to restore from.
    j->removed(path);
}
void before_edit(Journal* j, const fs::path& file) {
    if (!j || j->inside_installed(file))
        return;
    try {
        // A file that does not exist yet has no content to keep, so no record is written.
        if (!fsops::is_file(file))
            return;
        j->edited(file, j->save_copy(file));
    } catch (const std::exception&) {
        // Without its saved copy the edit cannot be taken back; say so in the journal.
        j->edited(file, {});
    }
}

Start RunJournal::start() const {
    for (const Record& r : records)
        if (const auto* start = std::get_if<Start>(&r))
            return *start;
    return {};
}

std::string RunJournal::outcome() const {
    // Searched from the back, so the last end record counts if there are several.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (const auto* end = std::get_if<End>(&*it))
            return end->outcome;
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
        // An overlong line is reported by number and reading goes on with the next one. Empty
        // lines, by contrast, are passed over without an entry in skipped.
        if (got == fsops::BoundedLineReader::Got::too_long) {
            out.skipped.push_back(
                fmt::format("line {}: longer than {} bytes", in.number(), kMaxRecord));
            continue;
        }
        if (line.empty())
            continue;
        Parsed parsed = parse_record(line);
        if (!parsed.record) {
            out.skipped.push_back(fmt::format("line {}: {}", in.number(), parsed.not_understood));
            continue;
        }
        out.records.push_back(std::move(*parsed.record));
    }
    return out;
}

std::vector<std::string> list_runs(const fs::path& runs) {
    std::vector<std::string> ids;
    // A runs directory that does not exist yet means no runs, not an error.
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
