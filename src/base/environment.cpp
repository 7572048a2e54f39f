/*
 * Reads the process environment and, for home directories, the user database. home_dir prefers
 * HOME and falls back on the database, where both account_home overloads share one lookup template
 * and differ only in the call they hand it. Results are copied into strings and paths of their
 * own, so nothing points into the C library's memory.
 */
#include "base/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace velmora::environment {

std::optional<std::string> variable(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> home_dir() {
    // A HOME that is set but empty still counts and gives an empty path.
    if (auto home = variable("HOME"))
        return std::filesystem::path(*home);
    return account_home();
}

namespace {

// The home directory of the user database entry `lookup` finds (getpwuid_r or getpwnam_r
// with the entry and its buffer filled in).
template <class Lookup>
std::optional<std::filesystem::path> home_of_entry(const Lookup& lookup) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, and 16384 bytes serve then. The entry's strings lie
    // in this buffer.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // An unknown account can return 0 with found left null.
    if (lookup(&pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> account_home() {
    return home_of_entry([](passwd* pw, char* buf, std::size_t size, passwd** found) {
        return getpwuid_r(::getuid(), pw, buf, size, found);
    });
}

std::optional<std::filesystem::path> account_home(std::string_view user) {
    const std::string name(user);
    return home_of_entry([&name](passwd* pw, char* buf, std::size_t size, passwd** found) {
        return getpwnam_r(name.c_str(), pw, buf, size, found);
    });
}

std::vector<std::pair<std::string, std::string>> all() {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        // Split at the first '=': "A=b=c" gives "A" and "b=c".
        env.emplace_back(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
    }
    return env;
}

}  // namespace velmora::environment
