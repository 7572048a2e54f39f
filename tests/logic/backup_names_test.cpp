/*
 * Pins the name given to a copy still being made: a hidden prefix, the name of what it will become
 * and the process id, in the destination's own directory. One test builds such a name and hands it
 * back to the recognisers, the other hands them fixed strings.
 */
#include "logic/backup_names.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace velmora::backup_names {
namespace {

namespace fs = std::filesystem;

TEST(BackupNames, PartialPathIsHiddenBesideItsDestinationAndNamesThisProcess) {
    const fs::path partial = partial_path("/home/u/.config/kitty");
    EXPECT_EQ(partial,
              fs::path("/home/u/.config/.velmora-tmp-kitty-" + std::to_string(::getpid())));
    EXPECT_TRUE(is_partial_name(partial.filename().string()));
    EXPECT_TRUE(is_partial_of_process(partial.filename().string()));
    // A partial copy is never taken for a backup of what it replaces.
    EXPECT_FALSE(is_backup_name("kitty", partial.filename().string()));
}

TEST(BackupNames, OnlyTheWholePartialFormNamesAProcess) {
    struct Case {
        std::string entry;
        bool prefixed;
        bool whole;
    };
    // The process id is what follows the last dash, so my-theme-7 reads as my-theme and 7. An
    // empty name (--123), no digits (kitty-) or a stray letter (12a) leaves only the prefix
    // matching.
    for (const Case& c : std::vector<Case>{{".velmora-tmp-kitty-123", true, true},
                                           {".velmora-tmp-my-theme-7", true, true},
                                           {".velmora-tmp-kitty-", true, false},
                                           {".velmora-tmp--123", true, false},
                                           {".velmora-tmp-kitty-12a", true, false},
                                           {".velmora-tmp-kitty", true, false},
                                           {"velmora-tmp-kitty-123", false, false},
                                           {"kitty-backup-03_14_0930", false, false}}) {
        EXPECT_EQ(is_partial_name(c.entry), c.prefixed) << c.entry;
        EXPECT_EQ(is_partial_of_process(c.entry), c.whole) << c.entry;
    }
}

}  // namespace
}  // namespace velmora::backup_names
