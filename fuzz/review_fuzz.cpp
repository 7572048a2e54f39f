// Review files: any file either reads as no review or as one that, written again, reads
// back the same; and applying it with every item chosen changes nothing outside the
// configuration root (the run's own journal and saved copies aside), never touches the
// backup it copies from, and puts back only files of that backup.
//
// The machine is a fixed tree (/tmp/velmora-fuzz-review) so seeds can name its paths: an
// upgrade's journal with its hypr backup, and a link in the backup leading out of HOME.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "fuzz_check.hpp"
#include "logic/edit_review.hpp"
#include "logic/journal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

const fs::path kRoot = "/tmp/velmora-fuzz-review";
const fs::path kHome = kRoot / "home";
const fs::path kConfig = kHome / ".config";
const fs::path kState = kHome / ".local/state/velmora_tui";
const fs::path kBackup = kConfig / "hypr-backup-20270101-000000";
const std::string kRun = "20270101-000000";

// Every file and link under `root` with its content or target, `skip` left out.
std::map<std::string, std::string> picture(const fs::path& root, const fs::path& skip = {}) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        if (!skip.empty() && (p == skip || p.string().rfind(skip.string() + "/", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            out[p.string()] = "-> " + fs::read_symlink(p).string();
        else if (it->is_regular_file())
            out[p.string()] = fuzzing::read_file(p);
        else
            out[p.string()] = "dir";
    }
    return out;
}

void reset_config() {
    std::error_code ec;
    fs::remove_all(kConfig / "hypr", ec);
    fuzzing::write_file(kConfig / "hypr/hyprland.conf", "new\n");
    fuzzing::write_file(kConfig / "hypr/UserConfigs/UserSettings.conf", "new settings\n");
    fs::remove_all(kState / "saved", ec);
    fs::remove_all(kState / "reviews", ec);
    for (const auto& e : fs::directory_iterator(kState / "runs"))
        if (e.path().filename() != kRun + ".jsonl")
            fs::remove(e.path(), ec);
}

std::map<std::string, std::string> g_outside;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code ec;
    fs::remove_all(kRoot, ec);
    ::setenv("HOME", kHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    fuzzing::write_file(kBackup / "hyprland.conf", "mine\n");
    fuzzing::write_file(kBackup / "UserConfigs/UserSettings.conf", "my settings\n");
    fs::create_symlink("/etc/hostname", kBackup / "out");
    fuzzing::write_file(kHome / "secret", "the user's own\n");
    fuzzing::write_file(kRoot / "outside/file", "not the user's home\n");
    fs::create_directories(kState / "runs");
    fuzzing::write_file(kState / "runs" / (kRun + ".jsonl"),
                        "{\"v\":1,\"type\":\"start\",\"run\":\"" + kRun +
                            "\",\"mode\":\"upgrade\",\"pid\":1,\"seq\":1}\n"
                            "{\"v\":1,\"type\":\"backup\",\"from\":\"" +
                            (kConfig / "hypr").string() + "\",\"to\":\"" + kBackup.string() +
                            "\"}\n{\"v\":1,\"type\":\"end\",\"outcome\":\"done\"}\n");
    reset_config();
    g_outside = picture(kRoot, kConfig / "hypr");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_config();
    fuzzing::write_file(edit_review::review_file(kRun, kState), fuzzing::bytes_of(data, size));
    const auto r = edit_review::load(kRun, kState);
    if (!r)
        return 0;
    const fs::path other = kRoot / "again";
    edit_review::save(*r, other);
    const auto back = edit_review::load(kRun, other);
    FUZZ_CHECK(back && *back == *r, "the review does not read back as written");
    std::error_code ec;
    fs::remove_all(other, ec);

    try {
        edit_review::apply(
            *r, std::vector<bool>(r->items.size(), true), [](const std::string&) {}, kState,
            kConfig, velmora::default_host());
    } catch (const std::exception&) {
    }
    // Outside the configuration root's hypr only the review's own run records changed.
    auto now = picture(kRoot, kConfig / "hypr");
    for (auto it = now.begin(); it != now.end();) {
        const bool own = it->first.rfind(kState.string() + "/", 0) == 0;
        it = own && !g_outside.count(it->first) ? now.erase(it) : std::next(it);
    }
    FUZZ_CHECK(now == g_outside, "applying the review changed something outside hypr");
    // What stands in hypr now is the new version or a file of the backup.
    for (const auto& [path, content] : picture(kConfig / "hypr")) {
        if (content == "dir")
            continue;
        FUZZ_CHECK(content == "new\n" || content == "new settings\n" || content == "mine\n" ||
                       content == "my settings\n",
                   "%s holds %s", path.c_str(), content.c_str());
    }
    return 0;
}
