#pragma once
// Migration of pre-2.3.19 user files into overlay + disable files: the line extractors and
// the composition of one overlay.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::restore {

// Uncommented "exec-once =" lines, trimmed, in file order.
std::vector<std::string> _extract_exec_once(std::string_view text);
// The commands of commented-out "# exec-once = <command>" lines, trimmed, in file order.
std::vector<std::string> _extract_exec_once_disabled_commands(std::string_view text);
// windowrule / layerrule lines, trimmed: uncommented ones, or (commented) the commented-out
// ones without their "#".
std::vector<std::string> _extract_rules(std::string_view text, bool commented);

// Writes `new_user_file` with the entries of `old_user_file` that `base_file` lacks and
// `disable_file` with its commented-out entries ("startup" or "windowrules"): distinct,
// sorted, one per line. Failures propagate.
void _compose_overlay_from_backup(std::string_view overlay_type,
                                  const std::filesystem::path& base_file,
                                  const std::filesystem::path& old_user_file,
                                  const std::filesystem::path& new_user_file,
                                  const std::filesystem::path& disable_file);

}  // namespace velmora::restore
