// The last stage of an install: works on the installed tree, the user's data directory and,
// through sudo, on the SDDM login themes.
#include <array>
#include <string>
#include <vector>

#include "fsops/fsops.hpp"
#include "logic/backup.hpp"
#include "logic/journal.hpp"
#include "logic/orchestrator.hpp"
#include "logic/path_safety.hpp"
#include "logic/run_lock.hpp"
#include "logic/system.hpp"
#include "os/utils.hpp"
#include "text/files.hpp"
#include "text/lines.hpp"
#include "text/whitespace.hpp"

namespace velmora::orchestrator {

namespace fs = std::filesystem;

namespace {

utils::RunOptions logged(const LogFn& log) {
    utils::RunOptions options;
    options.log = log;
    return options;
}

template <typename Fn>
void ignoring_errors(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception&) {
    }
}

// Adds the execute bits to an entry that is not a link: a link may lead anywhere (a
// checkout link to a private file of the user's), and its target is never changed.
void add_exec_bits_unless_link(const fs::path& p) {
    if (!fsops::is_symlink(p))
        fsops::add_exec_bits(p);
}

// Step 1: every entry of the script directories becomes executable; links stay as they are.
void make_scripts_executable(const fs::path& hypr) {
    if (!fsops::is_dir(hypr))
        return;
    for (const char* sub : {"scripts", "UserScripts"}) {
        const fs::path dir = hypr / sub;
        if (!fsops::is_dir(dir))
            continue;
        std::vector<std::string> names;
        ignoring_errors([&] { names = fsops::list_dir(dir); });
        for (const std::string& name : names)
            ignoring_errors([&] { add_exec_bits_unless_link(dir / name); });
    }
    if (fsops::is_file(hypr / "initial-boot.sh"))
        ignoring_errors([&] { add_exec_bits_unless_link(hypr / "initial-boot.sh"); });
}

// Step 2: rofi finds user themes under the data directory; each installed theme is linked
// there. An empty themes directory gets a placeholder for the duration of the linking.
// Whatever the user keeps under a theme's name there (a file of their own, or a link to
// somewhere else) is moved to its backup in the state directory (rofi lists every file of
// the themes directory) and logged; a link the installer made before (to the same
// installed theme) is simply replaced.
void link_rofi_themes(const RunContext& run, const fs::path& target_config_root) {
    const LogFn& log = run.callbacks.log;
    const fs::path link_dir = run.host.data_dir() / "rofi" / "themes";
    ignoring_errors([&] { journal::make_dirs_noted(run.journal, link_dir); });

    const fs::path themes = target_config_root / "rofi" / "themes";
    if (!fsops::is_dir(themes) || !fsops::is_dir(link_dir))
        return;

    const fs::path placeholder = themes / "dummy.rasi";
    bool wrote_placeholder = false;
    const auto remove_placeholder = [&] {
        if (wrote_placeholder)
            ignoring_errors([&] { fsops::remove_file(placeholder); });
    };
    try {
        std::vector<std::string> names = fsops::list_dir(themes);
        if (names.empty()) {
            wrote_placeholder = true;
            text::write_config_file(placeholder, "/* Dummy Rofi theme */\n");
            names = fsops::list_dir(themes);
        }
        for (const std::string& name : names) {
            // A real directory in the way cannot be unlinked: that theme gets no link.
            ignoring_errors([&] {
                const fs::path dst = link_dir / name;
                const fs::path target = themes / name;
                if (fsops::is_symlink(dst) && fsops::read_link(dst) == target.string()) {
                    journal::note_removed(run.journal, dst);
                    fsops::remove_file(dst);
                } else if (fsops::lexists(dst)) {
                    if (fsops::is_dir(dst) && !fsops::is_symlink(dst))
                        return;  // a real directory stays, and that theme gets no link
                    const fs::path backup = backup::backup_entry_to_state(run, dst);
                    log("[NOTE] - Backed up " + dst.string() + " to " + backup.string());
                }
                journal::note_link(run.journal, dst, target.string());
                fsops::make_symlink(target, dst);
            });
        }
    } catch (...) {
        remove_placeholder();
        throw;
    }
    remove_placeholder();
}

// A `config`/`style.css` entry that is missing or a link is pointed at `target`; a real
// file (the user's own, restored by the waybar merge) stays.
void relink_if_link_or_absent(const RunContext& run, const fs::path& entry,
                              const fs::path& target) {
    ignoring_errors([&] {
        if (!fsops::exists(target))
            return;
        if (fsops::exists(entry) && !fsops::is_symlink(entry))
            return;
        if (fsops::lexists(entry)) {
            journal::note_removed(run.journal, entry);
            fsops::remove_file(entry);
        }
        journal::note_link(run.journal, entry, target.string());
        fsops::make_symlink(target, entry);
    });
}

// Step 3: default layout and style links, and the other chassis's layouts removed.
void set_up_waybar(const RunContext& run, const fs::path& target_config_root) {
    const bool desktop = system::detect_chassis(run.host) == ChassisType::desktop;
    const fs::path waybar = target_config_root / "waybar";
    if (!fsops::is_dir(waybar))
        return;
    const fs::path configs = waybar / "configs";
    relink_if_link_or_absent(run, waybar / "config",
                             configs / (desktop ? "TOP-Default" : "TOP-Default-Laptop"));
    relink_if_link_or_absent(run, waybar / "style.css",
                             waybar / "style" / "Extra-Prismatic-Glow.css");

    const std::string config_remove = desktop ? " Laptop" : "";
    const std::array<std::string, 6> names = {"[TOP] Default" + config_remove,
                                              "[BOT] Default" + config_remove,
                                              "[TOP] Default" + config_remove + " (old v1)",
                                              "[TOP] Default" + config_remove + " (old v2)",
                                              "[TOP] Default" + config_remove + " (old v3)",
                                              "[TOP] Default" + config_remove + " (old v4)"};
    for (const std::string& name : names) {
        ignoring_errors([&] {
            const fs::path p = configs / name;
            // Journaled: in a waybar directory the user kept (no replace), the layout is
            // the user's, and undo puts a removed file back.
            if (fsops::is_dir(p) && !fsops::is_symlink(p)) {
                path_safety::assert_safe_path(p, run.host.home_dir());
                journal::note_removed(run.journal, p);
                fsops::remove_tree(p);
            } else if (fsops::lexists(p)) {
                journal::note_removed(run.journal, p);
                fsops::remove_file(p);
            }
        });
    }
}

// True when `file` can be read and holds a line that is exactly `line` (surrounding blanks
// aside); false when it cannot be read.
bool already_has_line(const fs::path& file, const std::string& line) {
    try {
        for (const std::string& l : text::split_lines(text::read_config_file(file)))
            if (text::trim(l) == line)
                return true;
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace

void InstallerOrchestrator::_finalize_post_copy(const RunContext& run,
                                                const fs::path& target_config_root) {
    const InstallConfig& cfg = run.config;
    const LogFn& log = run.callbacks.log;
    const PromptPasswordFn& prompt_password = run.callbacks.prompt_password;
    const fs::path hypr = target_config_root / "hypr";
    make_scripts_executable(hypr);
    link_rofi_themes(run, target_config_root);
    set_up_waybar(run, target_config_root);

    // Step 4: the initial wallpaper; one that exists already (restored) is kept.
    const fs::path current = hypr / "wallpaper_effects" / ".wallpaper_current";
    if (!fsops::lexists(current)) {
        const std::string& name = cfg.default_wallpaper;
        fs::path source = _detect_pictures_dir(log) / "wallpapers" / name;
        if (!fsops::exists(source))
            source = repo_root / "wallpapers" / name;
        if (fsops::exists(source)) {
            journal::make_dirs_noted(run.journal, current.parent_path());
            journal::note_installed(run.journal, current, false);
            fsops::copy_file_with_metadata(source, current);
            log("[OK] Default desktop wallpaper initialized.");
        } else {
            log("[WARN] Default wallpaper '" + name + "' not found; skipping initialization");
        }
    }

    // Step 5: the SDDM background.
    const fs::path marlow_2 = sddm_themes_root / "marlow_2";
    if (fsops::is_dir(marlow_2)) {
        if (cfg.apply_sddm_wallpaper && fsops::exists(current)) {
            if (_run_sudo_cmd(
                    {"cp", "-r", current.string(), (marlow_2 / "Backgrounds" / "default").string()},
                    log, prompt_password, "apply wallpaper as SDDM background"))
                log("[NOTE] Current wallpaper applied as default SDDM background");
        } else if (cfg.apply_sddm_wallpaper) {
            log("[WARN] SDDM wallpaper source not found; skipping");
        } else {
            log("[NOTE] SDDM wallpaper disabled; skipping.");
        }
    }

    // Step 6: the 12-hour clock in the SDDM themes (a 24-hour clock leaves them as found).
    if (!cfg.clock_24h) {
        for (const std::string theme : {"marlow_2", "marlow"}) {
            const fs::path conf = sddm_themes_root / theme / "theme.conf";
            if (!fsops::is_file(conf))
                continue;
            _run_sudo_cmd({"sed", "-i", R"(s|^## HourFormat="hh:mm AP"|HourFormat="hh:mm AP"|)",
                           conf.string()},
                          log, prompt_password, "update 12h clock format in " + theme);
            _run_sudo_cmd(
                {"sed", "-i", R"(s|^HourFormat="HH:mm"|## HourFormat="HH:mm"|)", conf.string()},
                log, prompt_password, "disable 24h clock format in " + theme);
        }
        const fs::path sorrel = sddm_themes_root / "sorrel_2" / "theme.conf";
        if (fsops::is_file(sorrel)) {
            _run_sudo_cmd(
                {"sed", "-i", R"(s|^clockFormat="HH:mm"|## clockFormat="HH:mm"|)", sorrel.string()},
                log, prompt_password, "disable 24h clock format in sorrel_2");
            // Without sudo the check is not run either; the edit below then says it skipped.
            const utils::CmdResult has_12h =
                sudo_allowed ? host->run({"sudo", "-n", "grep", "-q", R"(clockFormat="hh:mm AP")",
                                          sorrel.string()},
                                         logged(log))
                             : utils::CmdResult{.argv = {}, .returncode = 1, .output = {}};
            // The check fails also when sudo wants a password; the file itself is normally
            // readable, and a line already there is never added again.
            if (has_12h.returncode != 0 && !already_has_line(sorrel, R"(clockFormat="hh:mm AP")"))
                _run_sudo_cmd({"sed", "-i", R"(/^## clockFormat="HH:mm"/a clockFormat="hh:mm AP")",
                               sorrel.string()},
                              log, prompt_password, "add 12h clock format in sorrel_2");
        }
    }

    // Step 7: old backups under <home>/.config; express prunes without asking.
    backup::cleanup_backups(run, cfg.run_mode == RunMode::express ? "auto" : "prompt",
                            run.host.home_dir() / ".config");

    // Step 8: colours from the current wallpaper.
    if (host->which("wallust") && fsops::exists(current))
        host->run({"wallust", "run", "-s", current.string()}, logged(log));
}

}  // namespace velmora::orchestrator
