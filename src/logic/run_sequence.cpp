/*
 * Hands out run numbers and sorts run ids by them. A new number is worked out from two sources,
 * the stored file and the start records of the journals; the larger wins, so either may be
 * missing. Both are read through one helper that returns a file's first line. Reading the old
 * number and storing the new one are separate steps with no locking here, which is why the caller
 * has to hold the run lock.
 */
#include "logic/run_sequence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "fsops/fsops.hpp"
#include "logic/journal_layout.hpp"
#include "logic/journal_records.hpp"

namespace velmora::run_sequence {

namespace {

// A start record with installer choices is a few hundred bytes; anything near this is not
// one of ours.
constexpr std::size_t kStartBound = 1 << 20;

// Up to `bound` bytes of `file` up to its first line feed; nullopt when it cannot be opened
// (links are not followed).
std::optional<std::string> first_line(const fs::path& file, std::size_t bound) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    while (out.size() < bound) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        if (const auto nl = out.find('\n'); nl != std::string::npos) {
            out.resize(nl);
            return out;
        }
    }
    // A file that ends without a line feed still yields its text if that is shorter than the
    // bound; an empty file yields an empty string, not nullopt.
    if (out.size() >= bound)
        return std::nullopt;  // no line ends within the bound
    return out;
}

std::optional<long long> stored(const fs::path& state) {
    const auto text = first_line(sequence_file(state), 64);
    if (!text)
        return std::nullopt;
    long long n = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, n);
    // The whole line must be one number: "12" passes, "12x" stops short of the end, and an empty
    // line or a value too large for long long sets ec.
    if (ec != std::errc() || ptr != end || n < 0)
        return std::nullopt;
    return n;
}

void store(const fs::path& state, long long n) {
    const fs::path file = sequence_file(state);
    const fs::path tmp = state / fmt::format(".sequence.tmp-{}", ::getpid());
    ::unlink(tmp.c_str());
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0)
        return;
    const bool written = fsops::write_all(fd.fd, fmt::format("{}\n", n));
    fd.reset();
    // The rename swaps the file in one step, so a reader finds the old number or the new one,
    // never a partly written one.
    if (!written || ::rename(tmp.c_str(), file.c_str()) != 0)
        ::unlink(tmp.c_str());
}

}  // namespace

fs::path sequence_file(const fs::path& state) {
    return state / "sequence";
}

std::optional<long long> of_journal(const fs::path& file) {
    const auto line = first_line(file, kStartBound);
    if (!line)
        return std::nullopt;
    return journal::start_sequence(*line);
}

long long next(const fs::path& state) {
    long long last = stored(state).value_or(0);
    const fs::path runs = journal::runs_dir(state);
    if (fsops::is_dir(runs))
        for (const std::string& name : fsops::list_dir(runs))
            if (fs::path(name).extension() == ".jsonl")
                last = std::max(last, of_journal(runs / name).value_or(0));
    // With 7 stored and journals carrying 5 and 9 this gives 10; with no file and no journals it
    // gives 1.
    const long long n = last + 1;
    store(state, n);
    return n;
}

void sort_runs(std::vector<std::string>& ids, const fs::path& runs) {
    std::map<std::string, std::optional<long long>> seq;
    // Journals are read before the sort, so the comparisons touch no files and see the same values
    // throughout.
    for (const std::string& id : ids) seq[id] = of_journal(runs / (id + ".jsonl"));
    std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
        const auto& sa = seq[a];
        const auto& sb = seq[b];
        if (sa.has_value() != sb.has_value())
            return !sa.has_value();
        if (sa && *sa != *sb)
            return *sa < *sb;
        return journal::run_id_less(a, b);
    });
}

}  // namespace velmora::run_sequence
