/*
 * Turns run journals and log files into the text shown to the user, and picks out the journals
 * that text is about. Both summaries pass their log through the same two steps, one collecting the
 * warning and error lines and one counting and printing them, so they report problems alike. The
 * two functions that scan a runs directory read each journal separately and pass over those that
 * throw, so one damaged journal does not hide the others. Nothing here writes to disk.
 */
#include "logic/run_summary.hpp"

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "fsops/fsops.hpp"

namespace velmora::run_summary {

namespace {

// "a, b, c and 4 more"
std::string listing(const std::vector<std::string>& names, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) out += (i ? ", " : "") + names[i];
    // Five names with a limit of three give "a, b, c and 2 more".
    if (names.size() > shown)
        out += fmt::format(" and {} more", names.size() - shown);
    return out;
}

// Enough to see what went wrong; the log file has the rest.
constexpr std::size_t kProblemsShown = 10;

}  // namespace

std::vector<std::string> problems_in_log(const fs::path& log_file) {
    std::vector<std::string> out;
    std::ifstream in(log_file);
    // Matching is line by line, so further lines of a multi-line message are left out unless they
    // carry a prefix of their own.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("[WARN]") || line.starts_with("[ERROR]"))
            out.push_back(line);
    return out;
}

std::string problems_block(const std::vector<std::string>& problems) {
    std::size_t errors = 0;
    // Each match adds 1, and whatever is not an error is counted as a warning below. The input
    // must therefore hold nothing but lines of these two kinds, as problems_in_log() returns them.
    for (const std::string& p : problems) errors += p.starts_with("[ERROR]");
    std::string out = fmt::format("  Warnings: {}, errors: {}\n", problems.size() - errors, errors);
    for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
        out += "    " + problems[i] + "\n";
    // The counts above cover every problem, only the listing is cut: 13 problems print ten lines
    // and "... and 3 more in the log file".
    if (problems.size() > kProblemsShown)
        out +=
            fmt::format("    ... and {} more in the log file\n", problems.size() - kProblemsShown);
    return out;
}

std::string summarize_dry_run(std::string_view mode, std::string_view outcome,
                              const fs::path& log_file, const std::vector<std::string>& preview) {
    std::string out =
        fmt::format("velmora_tui: dry run ({}) {}; nothing was changed.\n", mode, outcome);
    if (!log_file.empty()) {
        out += problems_block(problems_in_log(log_file));
        out += fmt::format("  Log file: {}\n", log_file.string());
    }
    if (!preview.empty()) {
        out += "  Preview:\n";
        for (const std::string& line : preview) out += "    " + line + "\n";
    }
    return out;
}

std::string summarize(const journal::RunJournal& run, std::string_view invocation,
                      const std::optional<std::string>& undone_by) {
    const journal::Start start = run.start();
    // A journal with no outcome belongs to a run that has not recorded its end, so it is reported
    // as unfinished.
    const std::string outcome = run.outcome().empty() ? "unfinished" : run.outcome();
    std::vector<std::string> installed;
    std::map<std::string, int> backups_by_dir;
    int backups = 0;
    for (const journal::Record& r : run.records) {
        if (const auto* i = std::get_if<journal::Installed>(&r))
            installed.push_back(i->path.filename().string());
        else if (const auto* b = std::get_if<journal::Backup>(&r)) {
            ++backups;
            ++backups_by_dir[b->to.parent_path().string()];
        }
    }
    std::string out = fmt::format("velmora_tui: run {} ({}) {}.\n", run.id, start.mode, outcome);
    out += installed.empty() ? "  Installed: nothing\n"
                             : fmt::format("  Installed: {}\n", listing(installed, 12));
    if (backups == 0) {
        out += "  Backups: none\n";
    } else {
        std::vector<std::string> where;
        for (const auto& [dir, n] : backups_by_dir)
            where.push_back(fmt::format("{} in {}", n, dir));
        // The limit of four applies to directories, not backups. Two backups in /a and one in /b
        // print "3 (2 in /a, 1 in /b)", in path order because the map is sorted.
        out += fmt::format("  Backups: {} ({})\n", backups, listing(where, 4));
    }
    const std::string log_file = start.log_file.value_or("");
    if (!log_file.empty()) {
        out += problems_block(problems_in_log(log_file));
        out += fmt::format("  Log file: {}\n", log_file);
    }
    // Returns before the undo command is added, so a run already taken back is not offered for
    // undoing again.
    if (undone_by) {
        out += fmt::format("  Undone by run {}.\n", *undone_by);
        return out;
    }
    // "make run ARGS=" takes the option right after its "=".
    out += fmt::format("  Undo this run: {}{}--undo\n", invocation,
                       invocation.ends_with('=') ? "" : " ");
    return out;
}

std::map<std::string, std::string> completed_undos(const fs::path& runs) {
    std::map<std::string, std::string> out;
    for (const std::string& id : journal::list_runs(runs)) {
        try {
            const journal::RunJournal run = journal::read_journal(runs / (id + ".jsonl"));
            const journal::Start start = run.start();
            // An undo that did not finish is left out, so its target still counts as not taken
            // back. If several completed undos name the same run, the last one listed is kept.
            if (start.mode == "undo" && run.outcome() == "done")
                out[start.undoes.value_or("")] = id;
        } catch (const std::exception&) {
        }
    }
    return out;
}

std::vector<journal::RunJournal> runs_of_process(pid_t pid, std::time_t since,
                                                 const fs::path& runs) {
    std::tm tm{};
    ::gmtime_r(&since, &tm);
    char stamp[32];
    // Fixed-width UTC fields from year down to second make text order the same as time order, so
    // the start times below can be compared as strings, provided they are written in this same
    // form. The stamp has whole seconds, and a run started in that very second is included by the
    // >= test.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::vector<journal::RunJournal> out;
    for (const std::string& id : journal::list_runs(runs)) {
        try {
            journal::RunJournal run = journal::read_journal(runs / (id + ".jsonl"));
            const journal::Start start = run.start();
            if (start.pid == static_cast<long long>(pid) && start.time >= stamp &&
                start.mode != "undo")
                out.push_back(std::move(run));
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace velmora::run_summary
