/*
 * Keeps one monotonic timestamp per mark in memory and, if asked, formats them all into one buffer
 * and writes that to a file in a single attempt per process.
 */
#include "tui/startup_trace.hpp"

#include "base/environment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmora::tui::startup_trace {

namespace {

constexpr int kMarks = 4;
// Same order as the enumerators of Mark, whose values index both arrays.
constexpr const char* kNames[kMarks] = {"init", "main", "setup_done", "first_frame"};
// 0 means not recorded yet. Zeroed before any constructor runs, so the value stored by mark_init()
// is not overwritten later.
double g_times[kMarks] = {};
bool g_written = false;

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Before every other static initialiser of the program (shared libraries' run before).
__attribute__((constructor(101))) void mark_init() {
    mark(Mark::init);
}

}  // namespace

void mark(Mark m) noexcept {
    double& t = g_times[static_cast<int>(m)];
    if (t == 0) {
        t = monotonic_seconds();
    }
}

void write_if_asked() noexcept {
    if (g_written) {
        return;
    }
    g_written = true;
    const auto variable = environment::variable("VELMORA_STARTUP_TRACE");
    if (!variable || variable->empty()) {
        return;
    }
    const char* path = variable->c_str();
    char buf[256];
    int len = 0;
    for (int i = 0; i < kMarks; ++i) {
        const int n = std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len),
                                    "%s %.6f\n", kNames[i], g_times[i]);
        // snprintf returns the length it needed, so a sum of 256 or more means the line was cut;
        // nothing is written then.
        if (n < 0 || len + n >= static_cast<int>(sizeof buf)) {
            return;
        }
        len += n;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t w = write(fd, buf, static_cast<std::size_t>(len));
    close(fd);
}

}  // namespace velmora::tui::startup_trace
