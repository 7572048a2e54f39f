#pragma once
// The run journal: every real run writes down each change it makes to the user's files,
// as it makes it, one JSON object per line in <state dir>/runs/<run id>.jsonl. A run that
// is killed half-way still leaves a true account of what it did, which is what undo reads.
//
// The records, one type per kind, are in journal_records.hpp. Never a password or any
// other secret.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logic/journal_layout.hpp"
#include "logic/journal_records.hpp"
#include "logic/models.hpp"
#include "logic/run_lock.hpp"
#include "os/host.hpp"

namespace velmora::journal {

namespace fs = std::filesystem;

// <state>/saved/<run id>: earlier contents of edited files and what undo moved aside.
fs::path saved_dir(const std::string& run_id, const fs::path& state);

// The choices of a form, as the start record carries them.
Choices choices_of(const InstallConfig& cfg);

class Journal {
  public:
    // Creates <runs>/<id>.jsonl with a fresh id (YYYYMMDD-HHMMSS in UTC by `host`'s clock,
    // "-2", "-3", … when taken) and writes the start record: mode, pid, time, the run's
    // sequence number (taken from the state directory: call under the run lock) and
    // `details`.
    Journal(std::string_view mode, const StartDetails& details, const fs::path& runs, Host& host);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& id() const { return id_; }
    const fs::path& file() const { return file_; }
    const fs::path& saved_root() const { return saved_; }
    // The state directory this journal is kept in (the parent of its runs directory).
    const fs::path& state_dir() const { return state_; }
    // The run's number in the order runs were made.
    long long sequence() const { return seq_; }
    // The time by the clock of the host the run runs on.
    std::chrono::system_clock::time_point now() const { return host_->now(); }

    // One record, written with one write(2) as it happens. A journal that can no longer
    // be written never stops the run: the failure is remembered (write_failed()).
    void record(const Record& record);
    bool write_failed() const { return write_failed_; }

    void partial(const fs::path& path);
    void backup(const fs::path& from, const fs::path& to);
    void installed(const fs::path& path, bool existed_before);
    void edited(const fs::path& path, const fs::path& saved);
    void link(const fs::path& path, const std::string& target);
    void created(const fs::path& dir);
    void removed(const fs::path& path, const std::optional<std::string>& link_text = {});
    void end(std::string_view outcome);

    // True when `path` lies in (or is) an entry this run installed: undoing that entry
    // takes back whatever happened inside it, so it needs no record of its own.
    bool inside_installed(const fs::path& path) const;
    // Copies `file` (links followed) under saved_root() and returns the copy.
    fs::path save_copy(const fs::path& file);

  private:
    std::string id_;
    fs::path file_;
    fs::path saved_;
    fs::path state_;
    Host* host_;
    long long seq_ = 0;
    int fd_ = -1;
    bool write_failed_ = false;
    bool ended_ = false;
    int saved_count_ = 0;
    std::set<fs::path> installed_;
    mutable std::mutex mutex_;
};

// One real run's journal: created with its start record; closed with its end record — "done" after
// finish(), "stopped" when the run's cancel token has fired, else "failed". A journal that cannot
// be created leaves the run without one.
class RunRecord {
  public:
    RunRecord(std::string_view mode, const StartDetails& details, const fs::path& runs, Host& host);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    void finish();
    // The journal, for the run's context; null when it could not be created.
    Journal* journal() const { return journal_.get(); }

  private:
    std::unique_ptr<Journal> journal_;
    bool finished_ = false;
};

// What the engine calls where it changes a user's file, with the run's journal; each does
// nothing without one (a null `j`: a dry run, a journal that could not be made) and never
// throws.
void note_partial(Journal* j, const fs::path& path);
void note_backup(Journal* j, const fs::path& from, const fs::path& to);
void note_installed(Journal* j, const fs::path& path, bool existed_before);
void note_link(Journal* j, const fs::path& path, const std::string& target);
void note_created(Journal* j, const fs::path& dir);
// Like fsops::make_dirs, and every directory it makes (not the ones already there) is noted
// first, so undo can take it away again.
void make_dirs_noted(Journal* j, const fs::path& dir);
// Before deleting `path`: a file is copied to the state directory first, a link's text kept.
void note_removed(Journal* j, const fs::path& path);
// Call before editing `file` in place: keeps a copy of its content in the state directory
// and records the edit (not for files inside an entry this run installed).
void before_edit(Journal* j, const fs::path& file);

// ---- reading ----

struct RunJournal {
    std::string id;
    fs::path file;
    std::vector<Record> records;       // understood records, in file order
    std::vector<std::string> skipped;  // "line N: why", one per record not understood
    // From the records: the start record (an empty one when missing), the end's outcome
    // ("" when the run never wrote one: still going, or killed).
    Start start() const;
    std::string outcome() const;
};

// Reads one journal. Lines that are not JSON objects of a known type and version (a
// newer program's record, a line cut short by a kill) are skipped and listed; never throws
// for their content.
RunJournal read_journal(const fs::path& file);
// The run ids in <runs> in the order the runs were made, oldest first (by the start
// records' "seq", run_sequence.hpp; never by the clock times in the ids).
std::vector<std::string> list_runs(const fs::path& runs);

}  // namespace velmora::journal
