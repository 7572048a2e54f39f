#pragma once
// The callback types through which the engine and the process layer talk to whoever drives
// a run: a log, a step, and the three questions.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// One log line, without a line feed.
using LogFn = std::function<void(const std::string& message)>;
// (name, existing path) → true: replace it after a backup.
using PromptReplaceFn =
    std::function<bool(const std::string& name, const std::filesystem::path& path)>;
// (message, yes label, no label, default_yes) → true only when the user chose yes.
using PromptConfirmFn = std::function<bool(const std::string& message, const std::string& yes,
                                           const std::string& no, bool default_yes)>;
// (label) → text as typed, or nullopt when the user cancelled.
using PromptPasswordFn = std::function<std::optional<std::string>(const std::string& label)>;
// (label, percent) — an absent percent changes only the label.
using SetStepFn = std::function<void(const std::string& label, std::optional<int> percent)>;

}  // namespace velmora
