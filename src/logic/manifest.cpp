#include "logic/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/journal.hpp"
#include "logic/run_lock.hpp"
#include "logic/state_safety.hpp"
#include "unique_fd.hpp"

namespace velmora::manifest {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::string_view kRunSuffix = ".json";
constexpr std::string_view kUndoneSuffix = ".undone.json";

fs::path manifests_dir() {
    return journal::active_state_dir() / "manifests";
}

std::string hex(const XXH128_hash_t& h) {
    return fmt::format("{:016x}{:016x}", h.high64, h.low64);
}

nlohmann::json to_json(const Manifest& m) {
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [path, e] : m.files) {
        nlohmann::json j{{"mode", e.mode}, {"size", e.size}, {"xxh3", e.hash}};
        if (e.source_hash)
            j["source_xxh3"] = *e.source_hash;
        if (e.generated)
            j["generated"] = true;
        files[path] = std::move(j);
    }
    return {{"v", kSchemaVersion},
            {"run", m.run_id},
            {"config_root", m.config_root.string()},
            {"written_at", m.written_at},
            {"tracked_since_ns", m.tracked_since},
            {"omitted", m.omitted},
            {"files", std::move(files)}};
}

std::optional<Manifest> from_json(const nlohmann::json& j) {
    if (!j.is_object() || j.value("v", 0) != kSchemaVersion)
        return std::nullopt;
    Manifest m;
    m.run_id = j.value("run", "");
    m.config_root = j.value("config_root", "");
    m.written_at = j.value("written_at", 0LL);
    m.tracked_since = j.value("tracked_since_ns", 0LL);
    if (const auto omitted = j.find("omitted"); omitted != j.end() && omitted->is_array())
        for (const auto& o : *omitted)
            if (o.is_string())
                m.omitted.insert(o.get<std::string>());
    const auto files = j.find("files");
    if (files == j.end() || !files->is_object())
        return std::nullopt;
    for (const auto& [path, fj] : files->items()) {
        if (!fj.is_object() || !fj.contains("xxh3") || !fj["xxh3"].is_string())
            continue;  // an entry this reader does not understand describes nothing
        Entry e;
        e.mode = fj.value("mode", 0U);
        e.size = fj.value("size", 0ULL);
        e.hash = fj["xxh3"].get<std::string>();
        if (fj.contains("source_xxh3") && fj["source_xxh3"].is_string())
            e.source_hash = fj["source_xxh3"].get<std::string>();
        e.generated = fj.value("generated", false);
        m.files.emplace(path, std::move(e));
    }
    return m;
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() > suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<fs::path> regular_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() == fs::file_type::regular)
            out.push_back(it->path().lexically_relative(root));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> edited_since(const Manifest& m, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& [rel, e] : m.files) {
        const fs::path file = root / rel;
        const auto st = fsops::stat_of(file, false);
        if (!st || !S_ISREG(st->st_mode))
            continue;
        try {
            if (static_cast<unsigned long long>(st->st_size) != e.size || hash_file(file) != e.hash)
                out.push_back(rel);
        } catch (const std::exception&) {
            out.push_back(rel);  // unreadable now: not what was installed
        }
    }
    return out;
}

namespace {

std::string hash_fd(int fd, const fs::path& file) {
    // One buffer and one hashing state per thread: no allocation per file.
    thread_local std::unique_ptr<char[]> buffer(new char[kChunk]);
    thread_local std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                                &XXH3_freeState);
    if (!state)
        throw std::bad_alloc();
    XXH3_128bits_reset(state.get());
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw OsError(errno, file);
        if (n == 0)
            return hex(XXH3_128bits_digest(state.get()));
        XXH3_128bits_update(state.get(), buffer.get(), static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string hash_file(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        throw OsError(errno, file);
    return hash_fd(fd.fd, file);
}

std::string hash_at(int dirfd, const char* name) {
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        throw OsError(errno, name);
    return hash_fd(fd.fd, name);
}

fs::path manifest_file() {
    return manifest_file(journal::active_state_dir());
}

fs::path manifest_file(const fs::path& state) {
    return state / "manifest.json";
}

fs::path run_manifest_file(const std::string& run_id) {
    return manifests_dir() / fmt::format("{}{}", run_id, kRunSuffix);
}

std::optional<Manifest> load(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    try {
        std::string text;
        {
            UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.fd < 0)
                return std::nullopt;
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd.fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return std::nullopt;
                if (n == 0)
                    break;
                text.append(buf, static_cast<std::size_t>(n));
            }
        }
        return from_json(nlohmann::json::parse(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Manifest> load_for(const fs::path& config_root, const fs::path& file) {
    auto m = load(file);
    if (!m || m->config_root.lexically_normal() != config_root.lexically_normal())
        return std::nullopt;
    return m;
}

void save(const Manifest& m, const fs::path& file) {
    fsops::make_dirs(file.parent_path());
    const fs::path tmp =
        file.parent_path() / fmt::format(".{}.tmp-{}", file.filename().string(), ::getpid());
    const std::string text = to_json(m).dump() + "\n";
    {
        // A fresh temporary, never one opened through a link or left by another run.
        UniqueFd fd(state_safety::create_fresh(tmp));
        // No fsync: a crash may leave an empty manifest, which reads as none (the
        // installer then behaves as without one), and the run does not wait for the disk.
        if (!fsops::write_all(fd.fd, text)) {
            const int err = errno;
            ::unlink(tmp.c_str());
            throw OsError(err, tmp);
        }
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw OsError(err, file);
    }
}

bool record_run(const std::string& run_id, const fs::path& config_root, Capture captured) {
    long long since = 0;
    try {
        if (const auto current = load())
            since = current->tracked_since;
    } catch (const std::exception&) {
        return false;
    }
    return record_run_in(journal::active_state_dir(), run_id, config_root, std::move(captured),
                         since);
}

bool record_run_in(const fs::path& state, const std::string& run_id, const fs::path& config_root,
                   Capture captured, long long tracked_since) {
    try {
        Manifest m;
        m.run_id = run_id;
        m.config_root = config_root;
        m.written_at = static_cast<long long>(std::time(nullptr));
        // Nanoseconds: a backup the first recorded run made a moment earlier is older.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        m.tracked_since = tracked_since > 0
                              ? tracked_since
                              : static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
        m.files = std::move(captured.files);
        m.omitted = std::move(captured.omitted);
        const fs::path own = state / "manifests" / fmt::format("{}{}", run_id, kRunSuffix);
        save(m, own);
        // The current manifest is the same file: linked under a temporary name, renamed.
        const fs::path current = manifest_file(state);
        const fs::path link =
            current.parent_path() / fmt::format(".manifest.json.tmp-{}", ::getpid());
        ::unlink(link.c_str());
        if (::link(own.c_str(), link.c_str()) != 0 ||
            ::rename(link.c_str(), current.c_str()) != 0) {
            ::unlink(link.c_str());
            save(m, current);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::map<std::string, std::set<std::string>> installed_history(const fs::path& config_root) {
    std::map<std::string, std::set<std::string>> out;
    const fs::path runs = manifests_dir();
    if (!fsops::is_dir(runs))
        return out;
    for (const std::string& name : fsops::list_dir(runs)) {
        if (!ends_with(name, kRunSuffix))
            continue;  // undone runs' copies end so too
        const auto m = load(runs / name);
        if (!m || m->config_root.lexically_normal() != config_root.lexically_normal())
            continue;
        for (const auto& [path, e] : m->files) out[path].insert(e.hash);
    }
    return out;
}

void forget_run(const std::string& run_id) noexcept {
    try {
        forget_run_or_throw(run_id);
    } catch (const std::exception&) {
        // The manifest then still names the undone run: later runs compare more, never less.
    }
}

void forget_run_or_throw(const std::string& run_id) {
    const fs::path own = run_manifest_file(run_id);
    if (!fsops::lexists(own))
        return;  // the run installed nothing this manifest knows of
    const fs::path undone = manifests_dir() / fmt::format("{}{}", run_id, kUndoneSuffix);
    fsops::rename(own, undone);
    // The newest remaining run manifest becomes the current one.
    std::vector<std::string> ids;
    for (const std::string& name : fsops::list_dir(manifests_dir()))
        if (ends_with(name, kRunSuffix) && !ends_with(name, kUndoneSuffix))
            ids.push_back(name.substr(0, name.size() - kRunSuffix.size()));
    std::sort(ids.begin(), ids.end(), journal::run_id_less);
    const auto current = load();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (auto m = load(run_manifest_file(*it))) {
            if (current)
                m->tracked_since = current->tracked_since;
            save(*m, manifest_file());
            return;
        }
    }
    fsops::remove_any(manifest_file());
}

}  // namespace velmora::manifest
