#include "tui/console.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/environment.hpp"

namespace velmora::tui {

namespace {

std::string env(const char* name) {
    // Unset and empty variables look the same to callers, so both lead to the fallbacks.
    return environment::variable(name).value_or("");
}

std::filesystem::path home() {
    if (const std::string h = env("HOME"); !h.empty()) {
        return h;
    }
    return environment::account_home().value_or("/");
}

}  // namespace

bool DevConsole::enabled_by_env() {
    return env("VELMORA_TUI_FEATURES").find("devtools") != std::string::npos;
}

std::filesystem::path DevConsole::path_from_env() {
    if (const std::string p = env("VELMORA_TUI_CONSOLE"); !p.empty()) {
        return p;
    }
    std::filesystem::path state = env("XDG_STATE_HOME");
    // A relative path is ignored, as it would depend on the working directory.
    if (state.empty() || !state.is_absolute()) {
        state = home() / ".local" / "state";
    }
    return state / "velmora_tui" / "console.log";
}

DevConsole::DevConsole() : enabled_(enabled_by_env()) {
    if (enabled_) {
        path_ = path_from_env();
    }
}

void DevConsole::write(std::string_view level, std::string_view message) {
    if (!enabled_) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    // Opened per line, so a developer may truncate or remove the file at any time. Never
    // through a link (of the file or of its directory) and only into a regular file: a link
    // planted there must not get lines appended to whatever it names.
    const std::filesystem::path dir =
        path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        return;
    }
    const int fd =
        ::openat(dirfd, path_.filename().c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close(dirfd);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string line;
        line.reserve(level.size() + message.size() + 3);
        line.append(level).append(": ").append(message).push_back('\n');
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

}  // namespace velmora::tui
