/*
 * Answers questions about the machine by running small programs or reading files and searching the
 * text they give. The overloads without a Host forward to the default host; those with one run
 * their programs through _run_capture, which turns a failed run into empty text, so the detections
 * read failure as "nothing reported" and fall back to their defaults. Version texts and marker
 * file names are both reduced to a VersionKey, so the same comparison picks the newest marker and
 * decides whether an express upgrade is allowed. Only replace_kb_layout writes anything: it
 * rebuilds the whole settings text in memory before saving it.
 */
#include "logic/system.hpp"

#include <unistd.h>
#include <cerrno>

#include <array>
#include <string>

#include "fsops/fsops.hpp"
#include "os/utils.hpp"
#include "text/files.hpp"
#include "text/lines.hpp"
#include "text/regex.hpp"
#include "text/utf8.hpp"
#include "text/whitespace.hpp"

namespace velmora::system {

namespace fs = std::filesystem;

namespace {

// A version as three digit strings without leading zeros ("0" for zero), so parts of any
// length compare exactly: first by length, then character by character.
using VersionKey = std::array<std::string, 3>;

// "007" becomes "7". With no non-zero digit, as in "000", the result is "0", so a part is never
// empty.
std::string strip_leading_zeros(std::string_view digits) {
    std::size_t i = digits.find_first_not_of('0');
    return i == std::string_view::npos ? std::string("0") : std::string(digits.substr(i));
}

int compare_part(const std::string& a, const std::string& b) {
    // Without leading zeros the longer string is the larger number: "10" beats "9", though
    // character order alone would say the opposite.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The first part that differs decides: 2.10.0 is above 2.9.18 because "10" is longer than "9", and
// the last part is not looked at.
int compare_key(const VersionKey& a, const VersionKey& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (int c = compare_part(a[i], b[i]); c != 0)
            return c;
    }
    return 0;
}

// ASCII digits only: a version marker is written by our own release tooling.
std::optional<VersionKey> key_from(const text::Match& m) {
    // Relies on both version patterns having exactly the three numbers as groups 1 to 3, with the
    // "v" of a marker outside them. The result always holds a value.
    return VersionKey{strip_leading_zeros(m.group(1)), strip_leading_zeros(m.group(2)),
                      strip_leading_zeros(m.group(3))};
}

std::optional<VersionKey> parse_version(std::string_view s) {
    static const text::Regex kVersion(R"(([0-9]+)\.([0-9]+)\.([0-9]+))");
    // Blanks go first because the whole text must match: "2.3.18\n" parses, while "2.3" and
    // "2.3.18-rc1" do not.
    std::string trimmed = text::trim(s);
    auto m = kVersion.fullmatch(trimmed);
    if (!m)
        return std::nullopt;
    return key_from(*m);
}

// CR LF and a lone CR become LF.
std::string normalize_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair so it does not count twice: "a\r\n\rb" becomes
            // "a\n\nb". The bounds test covers a CR at the very end.
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A missing hostnamectl gives the same empty text as a failing one, which the callers read as
// laptop, not a virtual machine and not NixOS.
std::string hostnamectl_output(Host& host) {
    return host.which("hostnamectl") ? _run_capture(host, {"hostnamectl"}) : std::string();
}

// Splits at runs of (Unicode) white space, dropping empty pieces.
std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::string current;
    for (char32_t cp : text::to_u32(s)) {
        if (text::is_space(cp)) {
            if (!current.empty())
                words.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before the next word
            // is gathered.
            current.clear();
        } else {
            text::append_utf8(current, cp);
        }
    }
    // The last word has no white space after it to trigger the push in the loop.
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

}  // namespace

// Equal versions give true, but two equal texts that do not parse, such as "2.3" and "2.3", give
// false.
bool version_gte(std::string_view a, std::string_view b) {
    auto ka = parse_version(a);
    auto kb = parse_version(b);
    if (!ka || !kb)
        return false;
    return compare_key(*ka, *kb) >= 0;
}

bool express_supported(const std::optional<fs::path>& config_root) {
    return express_supported(default_host(), config_root, MIN_EXPRESS_VERSION);
}

bool express_supported(Host& host, const std::optional<fs::path>& config_root,
                       std::string_view min_version) {
    auto installed = get_installed_dotfiles_version(host, config_root);
    // No installed version means not supported; the test also guards the dereference after it.
    return installed && version_gte(*installed, min_version);
}

std::string _run_capture(const std::vector<std::string>& argv) {
    return _run_capture(default_host(), argv);
}

std::string _run_capture(Host& host, const std::vector<std::string>& argv) {
    if (argv.empty())
        return {};
    const std::optional<utils::RawOutput> out = host.capture(argv);
    if (!out || out->returncode != 0)
        return {};
    // Output that is not valid UTF-8 cannot be decoded: treat it as nothing found.
    if (text::decode_utf8_lossy(out->bytes) != out->bytes)
        return {};
    return normalize_newlines(out->bytes);
}

std::optional<std::string> _layout_from_localectl(std::string_view output) {
    // The value must be one word that ends its line: "X11 Layout: us,de" gives "us,de", while "X11
    // Layout: us de" does not match.
    static const text::Regex kX11Layout(R"(^\s*X11\s+Layout:\s*(\S+)\s*$)", text::kMultiline);
    if (auto m = kX11Layout.search(output))
        return m->str(1);
    return std::nullopt;
}

std::optional<std::string> _layout_from_setxkbmap(std::string_view output) {
    static const text::Regex kLayout(R"(^\s*layout:\s*(\S+)\s*$)", text::kMultiline);
    if (auto m = kLayout.search(output))
        return m->str(1);
    return std::nullopt;
}

// `host` only tells which programs exist; running them is left to `capture`. A localectl that is
// present but reports no layout falls through to setxkbmap.
std::optional<std::string> _detect_keyboard_layout_with(const CaptureFn& capture, Host& host) {
    if (host.which("localectl")) {
        if (auto layout = _layout_from_localectl(capture({"localectl", "status", "--no-pager"})))
            return layout;
    }
    if (host.which("setxkbmap")) {
        if (auto layout = _layout_from_setxkbmap(capture({"setxkbmap", "-query"})))
            return layout;
    }
    return std::nullopt;
}

std::optional<std::string> detect_keyboard_layout() {
    return detect_keyboard_layout(default_host());
}

std::optional<std::string> detect_keyboard_layout(Host& host) {
    // The lambda holds `host` by reference, which is enough because it is used only during this
    // call.
    return _detect_keyboard_layout_with(
        [&host](const std::vector<std::string>& argv) { return _run_capture(host, argv); }, host);
}

ChassisType detect_chassis() {
    return detect_chassis(default_host());
}

bool detect_nixos() {
    return detect_nixos(default_host());
}

bool detect_vm() {
    return detect_vm(default_host());
}

bool detect_nvidia() {
    return detect_nvidia(default_host());
}

namespace {

// Laptop is the fallback, so output with "Chassis: vm" gives laptop here and true in vm_in; the
// chassis alone does not tell the two apart.
ChassisType chassis_in(const std::string& hostnamectl) {
    return hostnamectl.find("Chassis: desktop") != std::string::npos ? ChassisType::desktop
                                                                     : ChassisType::laptop;
}

bool nixos_in(const std::string& hostnamectl) {
    return hostnamectl.find("Operating System: NixOS") != std::string::npos;
}

bool vm_in(const std::string& hostnamectl) {
    return hostnamectl.find("Chassis: vm") != std::string::npos;
}

}  // namespace

ChassisType detect_chassis(Host& host) {
    return chassis_in(hostnamectl_output(host));
}

bool detect_nixos(Host& host) {
    return nixos_in(hostnamectl_output(host));
}

bool detect_vm(Host& host) {
    return vm_in(hostnamectl_output(host));
}

HostnamectlFacts detect_hostnamectl_facts(Host& host) {
    const std::string out = hostnamectl_output(host);
    // Designated initializers must keep the order in which HostnamectlFacts declares its members.
    return {.chassis = chassis_in(out), .vm = vm_in(out), .nixos = nixos_in(out)};
}

bool detect_nvidia(Host& host) {
    if (!host.which("lspci"))
        return false;
    static const text::Regex kNvidia(R"(\bnvidia\b)", text::kCaseInsensitive);
    // With -k, lspci also names kernel drivers and modules, so a match can come from those as well
    // as from the device's name.
    return kNvidia.contains(_run_capture(host, {"lspci", "-k"}));
}

void replace_kb_layout(const fs::path& system_settings_conf, std::string_view layout) {
    std::string content = text::read_config_file(system_settings_conf);
    // Endings are kept so that joining the lines again reproduces the untouched ones exactly.
    std::vector<std::string> lines = text::split_lines(content, true);
    bool replaced = false;
    for (auto& line : lines) {
        if (line.find("kb_layout") == std::string::npos || line.find('=') == std::string::npos)
            continue;
        // A commented-out line stays as it is and does not count as replaced: a file with only "#
        // kb_layout = us" still gets an active line appended.
        std::string rest = text::ltrim(line);
        if (!rest.empty() && rest.front() == '#')
            continue;
        // Whatever precedes the first "k" (indentation, usually) is kept.
        line = line.substr(0, line.find('k')) + "kb_layout = " + std::string(layout) + "\n";
        replaced = true;
    }
    std::string out;
    for (const auto& line : lines) out += line;
    if (!replaced) {
        // The appended setting starts a line of its own even when the file lacks a final
        // line feed.
        if (!lines.empty() && text::line_ending(lines.back()).empty())
            out += "\n";
        out += "  kb_layout = " + std::string(layout) + "\n";
    }
    text::write_config_file(system_settings_conf, out);
}

OsRelease _parse_os_release(std::string_view content) {
    OsRelease data;
    for (const auto& raw : text::split_lines(content)) {
        std::string line = text::trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        // Splits at the first "=", so a value may contain more of them: X="a=b" gives key X and
        // value a=b.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = text::trim(std::string_view(line).substr(eq + 1));
        // Strips double quotes from both ends: "arch" in quotes becomes arch. A value of nothing
        // but quotes has no first other character and becomes empty; substr with npos would throw.
        // Single quotes stay.
        std::size_t first = value.find_first_not_of('"');
        value = first == std::string::npos
                    ? std::string()
                    : value.substr(first, value.find_last_not_of('"') - first + 1);
        // A key that appears twice keeps its last value.
        data[line.substr(0, eq)] = std::move(value);
    }
    return data;
}

OsRelease read_os_release(const fs::path& path) {
    if (!fsops::is_file(path))
        return {};
    return _parse_os_release(text::read_config_file(path));
}

// A missing ID leaves distro_id absent, while a bare "ID=" makes it an empty string.
// ID_LIKE="ubuntu debian" gives two entries in that order.
Distro _distro_from(const OsRelease& data) {
    Distro d;
    if (auto it = data.find("ID"); it != data.end())
        d.distro_id = it->second;
    if (auto it = data.find("ID_LIKE"); it != data.end())
        d.distro_like = split_words(it->second);
    return d;
}

Distro detect_distro() {
    return _distro_from(read_os_release("/etc/os-release"));
}

std::optional<std::string> get_installed_dotfiles_version(
    const std::optional<fs::path>& config_root) {
    return get_installed_dotfiles_version(default_host(), config_root);
}

std::optional<std::string> get_installed_dotfiles_version(
    Host& host, const std::optional<fs::path>& config_root) {
    static const text::Regex kMarker(R"(v([0-9]+)\.([0-9]+)\.([0-9]+))");
    fs::path hypr = (config_root ? *config_root : host.config_dir()) / "hypr";
    if (!fsops::is_dir(hypr))
        return std::nullopt;

    std::optional<VersionKey> best_key;
    std::optional<std::string> best;
    for (const auto& name : fsops::list_dir(hypr)) {
        auto m = kMarker.fullmatch(name);
        // The whole name must match, so "v2.3.18.bak" is no marker, and neither is a directory
        // called v2.3.18.
        if (!m || !fsops::is_file(hypr / name))
            continue;
        auto key = key_from(*m);
        // ">=": among equal versions the one listed last wins.
        if (!best_key || compare_key(*key, *best_key) >= 0) {
            // The key and the text change together: the key is for comparing, the text keeps the
            // spelling, so v2.03.1 is returned as "2.03.1".
            best_key = key;
            best = name.substr(1);
        }
    }
    return best;
}

}  // namespace velmora::system
