// Edits of the staged copy of config/: machine tweaks (NVIDIA, virtual machine, NixOS,
// cursor theme) and the user's choices. Only the staging directory is touched here.
#include <array>
#include <string>
#include <string_view>

#include "fsops/fsops.hpp"
#include "logic/orchestrator.hpp"
#include "logic/system.hpp"
#include "logic/text_edits.hpp"
#include "os/utils.hpp"
#include "text/files.hpp"
#include "text/regex.hpp"
#include "text/whitespace.hpp"

namespace velmora::orchestrator {

namespace fs = std::filesystem;
using text_edits::append_once;
using text_edits::append_once_text;
using text_edits::edit_lines;
using text_edits::replace_in_file;
using text_edits::split_indent;

namespace {

// The NVIDIA and the virtual machine tweaks both swap the first text for the second. Running both
// is harmless, because after the first swap the searched text is gone.
constexpr std::string_view kHardwareCursorsOff = "no_hardware_cursors = 2";
constexpr std::string_view kHardwareCursorsOn = "no_hardware_cursors = 1";

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// Plain substring tests: a needle matches anywhere in the line, so a commented line is found as
// readily as an active one.
template <std::size_t N>
bool contains_any(std::string_view hay, const std::array<std::string_view, N>& needles) {
    for (std::string_view n : needles)
        if (contains(hay, n))
            return true;
    return false;
}

// --- waybar clock lines ("//" comments) ---

std::string waybar_uncomment(std::string_view line) {
    // Anchored at the line start, so a "//" further along, after code or inside a value, is left
    // alone. The captured indentation is put back, and a line without a leading "//" comes out
    // unchanged.
    static const text::Regex re(R"(^(\s*)//\s*)");
    return re.sub(R"(\1)", line, 1);
}

std::string waybar_comment(std::string_view line) {
    const auto [indent, rest] = split_indent(line);
    // A line that is already a comment is returned as it is, so a repeated edit does not pile up
    // slashes.
    if (rest.starts_with("//"))
        return std::string(line);
    return std::string(indent) + "//" + std::string(rest);
}

// --- hyprlock lines ("#" comments) ---

std::string ensure_commented(std::string_view line) {
    const auto [indent, rest] = split_indent(line);
    if (rest.starts_with('#'))
        return std::string(line);
    return std::string(indent) + "# " + std::string(rest);
}

// Drops the whole run of "#" and the blanks after it but keeps the indentation: "  ## text = x"
// becomes "  text = x".
std::string ensure_uncommented(std::string_view line) {
    const auto [indent, rest] = split_indent(line);
    if (!rest.starts_with('#'))
        return std::string(line);
    static const text::Regex re(R"(^#+\s*)");
    return std::string(indent) + re.sub("", rest, 1);
}

// The line's text after its indentation, its "#" marks and the blanks after them, so that
// commented and active lines are judged alike.
std::string hyprlock_key_text(std::string_view line) {
    std::string rest = text::ltrim(line);
    // A line of nothing but "#" has no other character to find; the whole rest is then erased and
    // the key text is empty.
    const std::size_t hashes = rest.find_first_not_of('#');
    rest.erase(0, hashes == std::string::npos ? rest.size() : hashes);
    return text::ltrim(rest);
}

// Decides by the key text but edits the original line, so indentation survives and a second pass
// changes nothing. The patterns stop before the closing quote, so date +"%H:%M" counts as an hour
// line too. Lines that are not a one-second cmd label pass through untouched.
std::string hyprlock_12h_rule(std::string_view line) {
    const std::string key = hyprlock_key_text(line);
    if (!contains(key, "text = cmd[update:1000]"))
        return std::string(line);
    if (contains(key, R"(date +"%H)"))
        return ensure_commented(line);
    if (contains(key, R"(date +"%I)") && contains(key, "%p"))
        return ensure_uncommented(line);
    // Seconds come in two variants: the one without %p is commented out here, and the one reading
    // "%S %p" is made active below.
    if (contains(key, R"(date +"%S)") && !contains(key, "%p"))
        return ensure_commented(line);
    if (contains(key, R"(date +"%S %p)"))
        return ensure_uncommented(line);
    return std::string(line);
}

}  // namespace

void InstallerOrchestrator::_apply_nvidia_tweaks(const fs::path& staging_config) const {
    static constexpr std::array<std::string_view, 4> kRuleTexts = {
        "env = LIBVA_DRIVER_NAME,nvidia", "env = __GLX_VENDOR_LIBRARY_NAME,nvidia",
        "env = NVD_BACKEND,direct", "env = GSK_RENDERER,ngl"};
    // Only the run of "#" at the very start goes; an indented comment stays a comment.
    edit_lines(staging_config / HYPR_ENV_VARS, [](std::string_view line) {
        if (!contains_any(line, kRuleTexts))
            return std::string(line);
        // For a line that is already active the first non-"#" character is at 0, so it is returned
        // whole. "##env = NVD_BACKEND,direct" loses both marks.
        const std::size_t hashes = line.find_first_not_of('#');
        return std::string(line.substr(hashes == std::string_view::npos ? line.size() : hashes));
    });
    replace_in_file(staging_config / HYPR_SYSTEM_SETTINGS,
                    {{kHardwareCursorsOff, kHardwareCursorsOn}});
}

void InstallerOrchestrator::_apply_vm_tweaks(const fs::path& staging_config) const {
    replace_in_file(staging_config / HYPR_SYSTEM_SETTINGS,
                    {{kHardwareCursorsOff, kHardwareCursorsOn}});
    // The searched text includes the "#" directly before the key, so a line written "# env" is not
    // matched, and an already active line has nothing to replace.
    replace_in_file(staging_config / HYPR_ENV_VARS, {{"#env = WLR_RENDERER_ALLOW_SOFTWARE,1",
                                                      "env = WLR_RENDERER_ALLOW_SOFTWARE,1"}});
    replace_in_file(staging_config / HYPR_MONITORS, {{"#monitor = Virtual-1, 1920x1080@60,auto,1",
                                                      "monitor = Virtual-1, 1920x1080@60,auto,1"}});
}

void InstallerOrchestrator::_apply_nixos_tweaks(const fs::path& staging_config) const {
    // The directory has to exist before the two files can be created in it, and the files before
    // the appends, since an edit of a missing file is skipped.
    fsops::make_dirs(staging_config / HYPR_CONFIGS_DIR);
    text_edits::touch_if_missing(staging_config / HYPR_STARTUP_APPS);
    text_edits::touch_if_missing(staging_config / HYPR_STARTUP_DISABLE);
    // The NixOS polkit agent starts instead of the standard one, which is listed as disabled.
    append_once(staging_config / HYPR_STARTUP_APPS, "exec-once = $scriptsDir/Polkit-NixOS.sh\n");
    append_once(staging_config / HYPR_STARTUP_DISABLE, "$scriptsDir/Polkit.sh\n");
}

void InstallerOrchestrator::_apply_hyprcursor_tweaks(const fs::path& staging_config) const {
    // Only these exact values are switched on; a commented line naming another theme stays a
    // comment.
    replace_in_file(
        staging_config / HYPR_ENV_VARS,
        {{"#env = HYPRCURSOR_THEME,Bibata-Modern-Ice", "env = HYPRCURSOR_THEME,Bibata-Modern-Ice"},
         {"#env = HYPRCURSOR_SIZE,24", "env = HYPRCURSOR_SIZE,24"}});
}

// The order of steps 3 and 4 matters: step 3 may put another file under the name hyprlock.conf,
// and step 4 must edit the one that ends up there. Swapped, the clock change would go to the file
// that is then set aside.
void InstallerOrchestrator::_apply_user_choices(const InstallConfig& cfg,
                                                const fs::path& staging_config,
                                                const LogFn& log) const {
    // Step 1: keyboard layout.
    const fs::path settings = staging_config / HYPR_SYSTEM_SETTINGS;
    if (fsops::is_file(settings)) {
        system::replace_kb_layout(settings, cfg.keyboard_layout);
        log("[NOTE] kb_layout " + cfg.keyboard_layout + " configured in settings.");
    }

    // Step 2: default editor. Commented EDITOR lines become active; "##" is not an EDITOR line.
    if (cfg.default_editor) {
        const std::string editor(to_string(*cfg.default_editor));
        const fs::path defaults = staging_config / HYPR_USER_DEFAULTS;
        if (fsops::is_file(defaults)) {
            // At most one "#" is accepted, and the blanks around it and around "=" are optional:
            // "# env=EDITOR,nano" matches.
            static const text::Regex editor_re(R"(^\s*#?\s*env\s*=\s*EDITOR,)");
            // The trailing newline keeps this line apart from the old first line when it is
            // inserted at the top of the file.
            const std::string editor_line = "env = EDITOR," + editor + " #default editor\n";
            bool matched = false;
            const auto rule = [&](std::string_view line) {
                if (!editor_re.match(line))
                    return std::string(line);
                // Records that the template had an EDITOR line. Without one, the new line goes to
                // the top once the pass is over, so the flag may be read only after
                // edit_lines_text returns.
                matched = true;
                return editor_line;
            };
            std::string text = text_edits::edit_lines_text(text::read_config_file(defaults), rule);
            if (!matched)
                text.insert(0, editor_line);
            // Replacement and insertion both happen in memory, so the file is written once, with
            // an EDITOR line in either case.
            text::write_config_file(defaults, text);
            log("[OK] Default editor set to " + editor + ".");
        } else {
            log("[WARN] Default editor template not found; skipping editor configuration");
        }
    }

    // Step 3: smaller fonts and the 1080p lock screen below 1440p.
    if (cfg.resolution == ResolutionChoice::lt_1440p) {
        replace_in_file(staging_config / "kitty/kitty.conf",
                        {{"font_size 16.0", "font_size 14.0"}});
        // 13 is lowered first so that a 15 lowered to 13 is not lowered again.
        replace_in_file(staging_config / "rofi/0-shared-fonts.rasi",
                        {{R"(font: "JetBrainsMono Nerd Font SemiBold 13";)",
                          R"(font: "JetBrainsMono Nerd Font SemiBold 11";)"},
                         {R"(font: "JetBrainsMono Nerd Font SemiBold 15";)",
                          R"(font: "JetBrainsMono Nerd Font SemiBold 13";)"}});
        // The current lock screen moves aside first, which frees its name for the 1080p one. In
        // the reverse order the 1080p file would take the place of the larger layout before it was
        // kept.
        const fs::path hypr = staging_config / "hypr";
        if (fsops::lexists(hypr / "hyprlock.conf"))
            fsops::rename(hypr / "hyprlock.conf", hypr / "hyprlock-2k.conf");
        if (fsops::lexists(hypr / "hyprlock-1080p.conf"))
            fsops::rename(hypr / "hyprlock-1080p.conf", hypr / "hyprlock.conf");
    }

    // Step 4: 12-hour clock in waybar and in the lock screen.
    if (!cfg.clock_24h) {
        static constexpr std::array<std::string_view, 4> enable_12h = {
            "{:%I:%M %p}", "{:%I:%M %p - %d/%b}", "{:%B | %a %d, %Y | %I:%M %p}",
            "{:%A, %I:%M %P}"};
        // The closing brace is part of each text, so "{:%H:%M}" does not match inside
        // "{:%H:%M:%S}"; each variant needs its own entry.
        static constexpr std::array<std::string_view, 5> disable_24h = {
            "{:%H:%M:%S}", "{:%H:%M}", "{:%H:%M - %d/%b}", "{:%B | %a %d, %Y | %H:%M}",
            "{:%a %d | %H:%M}"};
        edit_lines(staging_config / "waybar/Modules", [](std::string_view line) {
            // The 12-hour test comes first, so a line holding formats from both lists would be
            // made active.
            if (contains_any(line, enable_12h))
                return waybar_uncomment(line);
            if (contains_any(line, disable_24h))
                return waybar_comment(line);
            return std::string(line);
        });
        const fs::path hypr = staging_config / "hypr";
        // Normally hyprlock.conf is edited; the 1080p file is used only when that one is not there
        // as a file.
        fs::path hyprlock = hypr / "hyprlock.conf";
        if (!fsops::is_file(hyprlock) && fsops::is_file(hypr / "hyprlock-1080p.conf"))
            hyprlock = hypr / "hyprlock-1080p.conf";
        edit_lines(hyprlock, hyprlock_12h_rule);
    }

    // Step 5: optional components start with the session.
    if (cfg.enable_asus || cfg.enable_blueman || cfg.enable_ags || cfg.enable_quickshell) {
        fsops::make_dirs(staging_config / HYPR_CONFIGS_DIR);
        const fs::path startup = staging_config / HYPR_STARTUP_APPS;
        text_edits::touch_if_missing(startup);
        std::string text = text::read_config_file(startup);
        // The calls below are joined with "|=", which evaluates its right side even when the flag
        // is already true. A short-circuiting "||" would skip the remaining appends after the
        // first change.
        bool changed = false;
        // Looked up once and used twice, so the startup line and the refresh scripts agree on
        // whether a shell is enabled. Choosing it is not enough: the program must also be found on
        // the host.
        const bool ags = cfg.enable_ags && host->which("ags");
        const bool qs = cfg.enable_quickshell && host->which("qs");
        if (cfg.enable_asus && host->which("asusctl"))
            changed |= append_once_text(text, "exec-once = rog-control-center\n");
        if (cfg.enable_blueman && host->which("blueman-applet"))
            changed |= append_once_text(text, "exec-once = blueman-applet\n");
        if (ags)
            changed |= append_once_text(text, "exec-once = ags\n");
        if (qs)
            changed |= append_once_text(text, "exec-once = qs\n");
        // Added whenever at least one component was chosen, even if none of the programs was
        // found.
        changed |= append_once_text(text, "exec-once = $scriptsDir/KeybindsLayoutInit.sh\n");
        if (changed)
            text::write_config_file(startup, text);

        // The refresh scripts restart the chosen shells.
        std::vector<text_edits::Replacement> script_edits;
        if (ags)
            script_edits.emplace_back("#ags -q && ags &", "ags -q && ags &");
        if (qs)
            script_edits.emplace_back("#pkill qs && qs &", "pkill qs && qs &");
        // With only ags enabled, the ags restart line is uncommented in both scripts and the qs
        // line stays a comment; with neither, the scripts are not opened.
        if (!script_edits.empty())
            for (const char* script : {"RefreshNoWaybar.sh", "Refresh.sh"})
                replace_in_file(staging_config / "hypr/scripts" / script, script_edits);
    }
}

}  // namespace velmora::orchestrator
