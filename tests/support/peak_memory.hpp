#pragma once
// How much resident memory a piece of code needs at its peak: it runs in a forked child
// whose peak is reset first (/proc/self/clear_refs), and getrusage reports the peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace velmora::testing {

// The growth of the peak resident size over the size before `fn`, in bytes; nullopt when
// the child failed (`fn` threw or crashed). `fn` returns true when its own checks held.
inline std::optional<long long> peak_memory_growth(const std::function<bool()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        long long growth = -1;
        try {
            { std::ofstream("/proc/self/clear_refs") << "5"; }
            long pages = 0, resident = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                    resident = 0;
                std::fclose(f);
            }
            const long long before = static_cast<long long>(resident) * ::sysconf(_SC_PAGESIZE);
            const bool ok = fn();
            struct rusage ru {};
            ::getrusage(RUSAGE_SELF, &ru);
            if (ok && resident > 0)
                growth = static_cast<long long>(ru.ru_maxrss) * 1024 - before;
        } catch (...) {
        }
        const ssize_t n = ::write(fds[1], &growth, sizeof growth);
        ::_exit(n == sizeof growth && growth >= 0 ? 0 : 1);
    }
    ::close(fds[1]);
    long long growth = -1;
    const ssize_t n = ::read(fds[0], &growth, sizeof growth);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != sizeof growth || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return growth;
}

// Appends a line of `length` bytes to `file`: `prefix`, then NUL bytes (a hole, so the
// file is written at once and takes no disk), then `suffix` and a line feed.
inline bool append_long_line(const char* file, const std::string& prefix, long long length,
                             const std::string& suffix) {
    std::FILE* f = std::fopen(file, "ab");
    if (!f)
        return false;
    bool ok =
        std::fwrite(prefix.data(), 1, prefix.size(), f) == prefix.size() && std::fflush(f) == 0;
    std::fclose(f);
    if (!ok)
        return false;
    std::ifstream probe(file, std::ios::binary | std::ios::ate);
    const long long end = static_cast<long long>(probe.tellg());
    if (::truncate(file, end + length - static_cast<long long>(prefix.size() + suffix.size())) != 0)
        return false;
    f = std::fopen(file, "ab");
    if (!f)
        return false;
    const std::string tail = suffix + "\n";
    ok = std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace velmora::testing
