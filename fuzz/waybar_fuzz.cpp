// The waybar merge reading the user's waybar directory: whatever it holds (files, layouts,
// links anywhere, loops, odd names), the user's directory is kept whole as the backup,
// nothing outside the configuration root changes, and the merged tree holds every file of
// the new one.
//
// The input builds the user's tree: records of a kind byte, a name (length byte, bytes)
// and a content (length byte, bytes): 0 a file, 1 a directory, 2 a link whose text is the
// content, 3 a file among the layouts (configs/) or styles (style/).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_check.hpp"
#include "logic/copy_ops.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

std::map<std::string, std::string> picture(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink(ec))
            out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec))
            out[rel] = fuzzing::read_file(it->path());
        else
            out[rel] = "dir";
    }
    return out;
}

// A relative name of plain components, or "" when the input's name is not one.
std::string plain_name(std::string_view raw) {
    std::string out;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t slash = raw.find('/', start);
        if (slash == std::string_view::npos)
            slash = raw.size();
        const std::string_view part = raw.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find('\0') != std::string_view::npos)
            return "";
        out += (out.empty() ? "" : "/") + std::string(part);
        start = slash + 1;
    }
    return out;
}

fs::path g_home, g_staging, g_outside;
std::map<std::string, std::string> g_outside_picture, g_staged_picture;

// A link's text as the input gives it, unless it leads out of this target's own scratch
// tree: then it leads to the tree outside HOME instead. The merge follows links into
// directories, and one into the machine's /tmp or / would copy all of it.
std::string link_text(const fs::path& link, const std::string& text) {
    const fs::path target =
        (fs::path(text).is_absolute() ? fs::path(text) : link.parent_path() / text)
            .lexically_normal();
    const fs::path rel = target.lexically_relative(fuzzing::scratch());
    return rel.empty() || *rel.begin() == ".." ? g_outside.string() : text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_home = fuzzing::scratch() / "home";
    g_staging = fuzzing::scratch() / "staging";
    g_outside = fuzzing::scratch() / "outside";
    fs::create_directories(g_home / ".config");
    fs::create_directories(g_staging);
    fs::copy(fs::path(VELMORA_SOURCE_DIR) / "examples/Velmora/config/waybar", g_staging / "waybar",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fuzzing::write_file(g_outside / "layout", "a layout outside HOME\n");
    fuzzing::write_file(g_home / "notes", "the user's own\n");
    ::setenv("HOME", g_home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    g_outside_picture = picture(g_outside);
    g_staged_picture = picture(g_staging / "waybar");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path cfg = g_home / ".config";
    const fs::path user = cfg / "waybar";
    std::error_code ec;
    fs::remove_all(cfg, ec);
    fs::create_directories(user);
    std::size_t i = 0;
    const auto take = [&](std::size_t n) {
        const std::size_t k = std::min(n, size - i);
        const std::string out(reinterpret_cast<const char*>(data) + i, k);
        i += k;
        return out;
    };
    while (i + 2 < size) {
        const int kind = data[i++] % 4;
        const std::string raw = take(data[i++] % 32);
        const std::string content = i < size ? take(data[i++]) : "";
        std::string name = plain_name(raw);
        if (name.empty())
            continue;
        if (kind == 3)
            name = std::string(content.size() % 2 ? "configs/" : "style/") + name;
        const fs::path p = user / name;
        fs::create_directories(p.parent_path(), ec);
        if (ec || fs::symlink_status(p, ec).type() != fs::file_type::not_found)
            continue;
        if (kind == 1)
            fs::create_directory(p, ec);
        else if (kind == 2)
            fs::create_symlink(link_text(p, content.substr(0, content.find('\0'))), p, ec);
        else if (fs::is_directory(fs::symlink_status(p.parent_path(), ec)))
            fuzzing::write_file(p, content);
    }
    const auto users = picture(user);

    bool failed = false;
    try {
        copy_ops::copy_waybar_with_merge(g_staging, cfg, [](const std::string&) {});
    } catch (const std::exception&) {
        failed = true;
    }
    FUZZ_CHECK(picture(g_outside) == g_outside_picture, "a file outside HOME changed");
    FUZZ_CHECK(fuzzing::read_file(g_home / "notes") == "the user's own\n");
    // The user's directory is the backup beside the new one, entry for entry.
    int backups = 0;
    for (const auto& e : fs::directory_iterator(cfg)) {
        const std::string n = e.path().filename().string();
        if (n == "waybar")
            continue;
        FUZZ_CHECK(n.rfind("waybar-backup-", 0) == 0, "%s left in the configuration root",
                   n.c_str());
        FUZZ_CHECK(picture(e.path()) == users, "the backup is not the user's waybar");
        ++backups;
    }
    FUZZ_CHECK(backups == 1, "%d backups", backups);
    if (failed)
        return 0;
    // Every file of the new tree is in the merged one; a layout link of the user's became
    // the file it chose, the rest is the new tree's.
    const auto merged = picture(user);
    for (const auto& [rel, what] : g_staged_picture) {
        FUZZ_CHECK(merged.count(rel), "%s is missing from the merged tree", rel.c_str());
        if (rel != "config" && rel != "style.css" && rel != "UserModules")
            FUZZ_CHECK(merged.at(rel) == what, "%s is not the new tree's", rel.c_str());
    }
    return 0;
}
