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

struct PeakMemory {
    bool checks_held = false;  // what `fn` returned
    long long growth = 0;      // bytes
};

// The growth of the peak resident size over the size before `fn`, in bytes, and what `fn`
// returned (true when its own checks held); nullopt when the child threw or crashed.
inline std::optional<PeakMemory> peak_memory_growth(const std::function<bool()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        PeakMemory result;
        bool measured = false;
        try {
            { std::ofstream("/proc/self/clear_refs") << "5"; }
            long pages = 0, resident = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                    resident = 0;
                std::fclose(f);
            }
            const long long before = static_cast<long long>(resident) * ::sysconf(_SC_PAGESIZE);
            result.checks_held = fn();
            struct rusage ru {};
            ::getrusage(RUSAGE_SELF, &ru);
            result.growth = static_cast<long long>(ru.ru_maxrss) * 1024 - before;
            measured = resident > 0;
        } catch (...) {
        }
        const ssize_t n = ::write(fds[1], &result, sizeof result);
        ::_exit(n == sizeof result && measured ? 0 : 1);
    }
    ::close(fds[1]);
    PeakMemory result;
    const ssize_t n = ::read(fds[0], &result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != sizeof result || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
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
