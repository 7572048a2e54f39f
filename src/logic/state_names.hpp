#pragma once
// File names in state files. JSON holds only UTF-8, but a file name is any bytes: a name
// that is valid UTF-8 is written as it is (so files stay as they always were), and any
// other also as "<key>_hex" (its bytes in hex) beside a readable stand-in, so that it
// reads back to the same bytes.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::state_names {

bool is_utf8(std::string_view bytes);
std::string to_hex(std::string_view bytes);
// Nullopt when `hex` is not an even number of hex digits.
std::optional<std::string> from_hex(std::string_view hex);

// A path a state file may name below a root: not empty, not absolute, and no component
// empty, "." or ".." (so it can never lead out of the root).
bool is_relative_name(std::string_view name);

// The field's name beside `key` that holds the bytes of a name that is not UTF-8.
std::string hex_key(std::string_view key);
// What stands in for a name in JSON: the name itself when it is UTF-8.
std::string readable(std::string_view name);

// obj[key] = name, plus obj[hex_key(key)] when the name is not UTF-8.
void put(nlohmann::json& obj, const std::string& key, std::string_view name);
// The name put(): obj[hex_key(key)] decoded when present, else obj[key] when it is a
// string; nullopt when neither holds a name.
std::optional<std::string> get(const nlohmann::json& obj, const std::string& key);
// Every "<key>_hex" field of `obj` turned back into <key>'s bytes (and removed). False when
// one of them is not hex.
bool restore_all(nlohmann::json& obj);

}  // namespace velmora::state_names
