#pragma once
// Helpers for the tests of the configuration file operations: a tree snapshot (types,
// modes, contents, link texts, times), a log recorder and a scripted question handler.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "logic/models.hpp"
#include "support/file_mode.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// One line per entry below `root` (relative path → description). With `times`, file and
// directory modification times are part of the description.
inline std::map<std::string, std::string> snapshot(const fs::path& root, bool times = true) {
    std::map<std::string, std::string> out;
    auto describe = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return std::string("<missing>");
        std::ostringstream d;
        d << std::oct << (st.st_mode & 07777) << std::dec << ' ';
        if (S_ISLNK(st.st_mode)) {
            d << "link -> " << fs::read_symlink(p).string();
            return d.str();
        }
        if (S_ISDIR(st.st_mode))
            d << "dir";
        else {
            std::ifstream in(p, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            d << "file " << content.str();
        }
        if (times)
            d << " @" << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
        return d.str();
    };
    out["."] = describe(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        out[fs::relative(it->path(), root).string()] = describe(it->path());
    return out;
}

// snapshot() without the root's own line: a backup's own modification time is the time it
// was made, everything below it is kept as it was.
inline std::map<std::string, std::string> snapshot_below(const fs::path& root) {
    auto out = snapshot(root);
    out.erase(".");
    return out;
}

// Sets a path's modification (and access) time to `seconds` after the epoch.
inline void set_mtime(const fs::path& p, long seconds) {
    struct timespec ts[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

struct LogRecorder {
    std::vector<std::string> lines;
    LogFn fn() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// Records every question and answers from a script (the last answer repeats).
struct PromptRecorder {
    struct Question {
        std::string message, yes, no;
        bool default_yes;
    };
    std::vector<bool> answers;
    std::vector<Question> asked;
    PromptConfirmFn fn() {
        return [this](const std::string& m, const std::string& y, const std::string& n, bool d) {
            asked.push_back({m, y, n, d});
            if (answers.empty())
                return d;
            const std::size_t i = std::min(asked.size() - 1, answers.size() - 1);
            return static_cast<bool>(answers[i]);
        };
    }
};

}  // namespace velmora::testing
