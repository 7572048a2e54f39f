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
    if (auto home = variable("HOME"))
        return std::filesystem::path(*home);
    return account_home();
}

std::optional<std::filesystem::path> account_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> all() {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        env.emplace_back(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
    }
    return env;
}

}  // namespace velmora::environment
