// The state files are opened without following links and never truncated through one: the
// lock, the pending restore, and the temporaries the manifest and the review are written to.
// A planted link's target keeps every byte; a lock that is not a regular file is refused
// with a message saying what to do.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "logic/edit_review.hpp"
#include "logic/manifest.hpp"
#include "logic/pending_restore.hpp"
#include "logic/run_lock.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempTree;

const std::string kPrecious = "my own words\n";

struct StateDir {
    TempTree tree;
    fs::path state = tree.mkdir("state/velmora_tui");
    fs::path precious = tree.write("Documents/thesis.txt", kPrecious, 0600);
};

TEST(StateFiles, TheLockIsNeverOpenedThroughALinkNorAnythingButARegularFile) {
    struct Case {
        const char* what;
        void (*arrange)(const StateDir&, const fs::path& lock);
        std::string why;
    };
    const Case cases[] = {
        {"a link to a file",
         [](const StateDir& d, const fs::path& lock) { fs::create_symlink(d.precious, lock); },
         "is a symbolic link, and the installer never reaches its state through a link; move "
         "the link away and run the installer again. Nothing was changed."},
        {"a dangling link",
         [](const StateDir& d, const fs::path& lock) {
             fs::create_symlink(d.tree / "Documents/new.txt", lock);
         },
         "is a symbolic link, and the installer never reaches its state through a link; move "
         "the link away and run the installer again. Nothing was changed."},
        {"a named pipe",
         [](const StateDir&, const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "is not a regular file (it is a named pipe); move it away and run the installer "
         "again. Nothing was changed."},
        {"a directory", [](const StateDir&, const fs::path& lock) { fs::create_directory(lock); },
         "is not a regular file (it is a directory); move it away and run the installer again. "
         "Nothing was changed."},
        {"a second name of a file (a hard link)",
         [](const StateDir& d, const fs::path& lock) { fs::create_hard_link(d.precious, lock); },
         "is not the installer's own lock file (it has other names, hard links); move it away "
         "and run the installer again. Nothing was changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateDir d;
        const fs::path lock = run_lock::lock_file(d.state);
        c.arrange(d, lock);
        try {
            run_lock::RunLock held(lock);
            ADD_FAILURE() << "no refusal";
        } catch (const InstallerError& e) {
            EXPECT_EQ(std::string(e.what()), lock.string() + " " + c.why);
        }
        EXPECT_EQ(read_text(d.precious), kPrecious);
        EXPECT_FALSE(fs::exists(d.tree / "Documents/new.txt"));
    }
}

TEST(StateFiles, TheLockIsWrittenOverNeverTruncatedAndNamesItsHolder) {
    StateDir d;
    const fs::path lock = run_lock::lock_file(d.state);
    // An earlier holder's longer line, and more after it.
    const std::string earlier = "123456789012345\nleft by an older version\n";
    d.tree.write(lock, earlier, 0600);
    const run_lock::RunLock held(lock);
    const std::string text = read_text(lock);
    EXPECT_EQ(text.size(), earlier.size()) << "never truncated";
    EXPECT_EQ(text.substr(0, text.find('\n')).find_last_not_of(' ') + 1,
              std::to_string(::getpid()).size());
    EXPECT_EQ(text.rfind(std::to_string(::getpid()), 0), 0u) << text;
    // A second taker (another open of the file) finds it held and reads the holder.
    try {
        run_lock::RunLock second(lock);
        ADD_FAILURE() << "taken twice";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("Another installer run is in progress (process {}). Nothing was "
                              "changed; start again when that run has finished.",
                              ::getpid()));
    }
}

TEST(StateFiles, APendingRestoreBehindALinkIsNoRecordAndIsNeverWrittenThrough) {
    StateDir d;
    const fs::path hypr = d.tree.mkdir("config/hypr");
    const fs::path backup = d.tree.mkdir("config/hypr-backup-12_15_1400");
    // A link where the record goes, naming a file that reads as a valid record.
    const fs::path elsewhere = d.tree.write("Documents/record.txt", backup.string() + "\n");
    fs::create_symlink(elsewhere, pending_restore::record_file(d.state));
    EXPECT_EQ(pending_restore::read(hypr, d.state), std::nullopt);

    // Links where a temporary of the record could go: recording writes none of them.
    fs::remove(pending_restore::record_file(d.state));
    for (const std::string& name :
         {std::string("pending-restore.new"), fmt::format(".pending-restore.tmp-{}", ::getpid())})
        fs::create_symlink(d.precious, d.state / name);
    pending_restore::record(hypr, backup, d.state);
    EXPECT_EQ(read_text(d.precious), kPrecious);
    EXPECT_EQ(pending_restore::read(hypr, d.state), backup);
    EXPECT_FALSE(fs::is_symlink(pending_restore::record_file(d.state)));
}

TEST(StateFiles, TheManifestAndTheReviewAreWrittenToFreshTemporaries) {
    StateDir d;
    // The temporaries' names, each a link to the precious file.
    const fs::path manifest_file = manifest::manifest_file(d.state);
    fs::create_symlink(d.precious, d.state / fmt::format(".manifest.json.tmp-{}", ::getpid()));
    manifest::Manifest m;
    m.run_id = "20270101-120000";
    m.config_root = d.tree / "config";
    manifest::save(m, manifest_file);
    EXPECT_EQ(read_text(d.precious), kPrecious);
    const auto loaded = manifest::load(manifest_file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->run_id, m.run_id);

    const edit_review::Review r{"20270101-120000", d.tree / "config", {}};
    const fs::path review = edit_review::review_file(r.run_id, d.state);
    fs::create_directories(review.parent_path());
    fs::create_symlink(
        d.precious,
        review.parent_path() / fmt::format(".{}.tmp-{}", review.filename().string(), ::getpid()));
    edit_review::save(r, d.state);
    EXPECT_EQ(read_text(d.precious), kPrecious);
    EXPECT_EQ(edit_review::load(r.run_id, d.state), r);

    // A manifest that is itself a link is not read through it.
    fs::remove(manifest_file);
    fs::create_symlink(d.state / "manifests-elsewhere.json", manifest_file);
    manifest::save(m, d.state / "manifests-elsewhere.json");
    EXPECT_EQ(manifest::load(manifest_file), std::nullopt);
}

}  // namespace
}  // namespace velmora
