#include "logic/merge_file.hpp"

#include <sys/stat.h>

#include "fsops/bounded_read.hpp"
#include "os/utils.hpp"

namespace velmora::merge_file {

namespace {

bool is_regular(const fs::path& p) {
    const auto st = fsops::stat_of(p, false);
    return st && S_ISREG(st->st_mode);
}

constexpr std::size_t kMaxMerged = 64 * 1024 * 1024;

}  // namespace

Result merge(const fs::path& yours, const fs::path& base, const fs::path& theirs) noexcept {
    Result r;
    try {
        // A link in any place is no file to merge (the new version may be a link now).
        if (!is_regular(yours) || !is_regular(base) || !is_regular(theirs))
            return r;
        r.where = std::make_shared<fsops::TempDir>("velmora-merge-");
        r.file = r.where->path() / "merged";
        fsops::copy_file_with_metadata(yours, r.file);
        // git merge-file writes the result into its first file; its status is the count of
        // conflicts (capped at 127), or above that a failure such as a binary file.
        const utils::CmdResult run =
            utils::run_cmd({"git", "merge-file", "-L", "yours", "-L", "installed before", "-L",
                            "new version", "--", r.file.string(), base.string(), theirs.string()});
        if (run.returncode == 0) {
            r.outcome = Outcome::clean;
        } else if (run.returncode > 0 && run.returncode < 128) {
            r.outcome = Outcome::conflicts;
            r.conflicts = run.returncode;
        } else {
            r = Result{};
        }
    } catch (const std::exception&) {
        r = Result{};
    }
    return r;
}

std::string text(const Result& r) {
    if (r.outcome == Outcome::failed)
        return "";
    return fsops::read_bounded_file(r.file, kMaxMerged).value_or("");
}

}  // namespace velmora::merge_file
