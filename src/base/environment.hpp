#pragma once
// The one reader of the process environment. Everything else asks here (the engine through
// its host, see host.hpp), so a test or a tool can answer those questions another way.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::environment {

// A variable's value; nullopt when it is unset (an empty value is a value).
std::optional<std::string> variable(std::string_view name);

// HOME, else account_home().
std::optional<std::filesystem::path> home_dir();
// The account's home from the user database; nullopt when it names none.
std::optional<std::filesystem::path> account_home();
// The home of the account named `user` from the user database; nullopt when there is no
// such account or it names no home.
std::optional<std::filesystem::path> account_home(std::string_view user);

// Every variable as (name, value), in the environment's order, read at the call. Runs may
// come from several threads; the installer sets no variables while they are in progress
// (tests do, between runs).
std::vector<std::pair<std::string, std::string>> all();

}  // namespace velmora::environment
