/*
 * Carries file names of arbitrary bytes through JSON and back, and checks that a name stays below
 * its root. Writing tests whether the name is UTF-8 and adds a hex field only when it is not;
 * reading looks for the hex field first, because the plain field beside it is then only an
 * approximation. Names can be read back one field at a time or for a whole object at once.
 */
#include "logic/state_names.hpp"

#include <vector>

#include "text/utf8.hpp"

namespace velmora::state_names {

namespace {

constexpr std::string_view kHexSuffix = "_hex";

// Returns -1 for anything that is not a hex digit. Upper case is accepted too, although to_hex()
// writes lower case.
int digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    bool ascii = true;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // The lossy decoder changes exactly the invalid sequences.
    return ascii || text::decode_utf8_lossy(bytes) == bytes;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as 0xE9 would then give a negative index; as
        // unsigned it splits into 14 and 9, written "e9".
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

bool is_relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Two slashes in a row, or one at the end, leave an empty part, so "a//b" and "a/" are
        // refused along with "a/../b". A part such as "..." is an ordinary name and passes.
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

std::string hex_key(std::string_view key) {
    return std::string(key) + std::string(kHexSuffix);
}

std::string readable(std::string_view name) {
    return is_utf8(name) ? std::string(name) : text::decode_utf8_lossy(name);
}

void put(nlohmann::json& obj, const std::string& key, std::string_view name) {
    if (is_utf8(name)) {
        obj[key] = std::string(name);
        return;
    }
    obj[key] = text::decode_utf8_lossy(name);
    obj[hex_key(key)] = to_hex(name);
}

std::optional<std::string> get(const nlohmann::json& obj, const std::string& key) {
    if (!obj.is_object())
        return std::nullopt;
    if (const auto hex = obj.find(hex_key(key)); hex != obj.end())
        return hex->is_string() ? from_hex(hex->get_ref<const std::string&>()) : std::nullopt;
    if (const auto it = obj.find(key); it != obj.end() && it->is_string())
        return it->get<std::string>();
    return std::nullopt;
}

// Changes the object in place. On false, fields handled before the bad one are already converted,
// so the object is a mix of both forms. After success its strings may hold bytes that are not
// UTF-8, which nlohmann's dump() rejects by default.
bool restore_all(nlohmann::json& obj) {
    if (!obj.is_object())
        return true;
    // The keys are gathered first because the second loop adds and erases fields, which must not
    // happen while iterating over the object. A field named just "_hex" is skipped, as it would
    // leave an empty key.
    std::vector<std::string> hex_keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (it.key().size() > kHexSuffix.size() &&
            it.key().compare(it.key().size() - kHexSuffix.size(), kHexSuffix.size(), kHexSuffix) ==
                0)
            hex_keys.push_back(it.key());
    for (const std::string& hk : hex_keys) {
        const auto bytes =
            obj[hk].is_string() ? from_hex(obj[hk].get_ref<const std::string&>()) : std::nullopt;
        if (!bytes)
            return false;
        obj[hk.substr(0, hk.size() - kHexSuffix.size())] = *bytes;
        obj.erase(hk);
    }
    return true;
}

}  // namespace velmora::state_names
