// Answers files after the TOML library: any text gives an answers file or an error naming
// the file (never an exception), and a configuration resolved from it is one the form could
// produce: the keyboard layout a single line of text without controls; its own text, saved
// as an answers file, reads back to the same configuration.
#include <cstdint>
#include <variant>

#include "fuzz_check.hpp"
#include "text/lines.hpp"
#include "unattended/answers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    using namespace velmora::unattended;
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const auto parsed = parse_answers(fuzzing::bytes_of(data + 1, size - 1), "fuzz.toml");
    if (const auto* err = std::get_if<AnswersError>(&parsed)) {
        FUZZ_CHECK(err->file == "fuzz.toml");
        FUZZ_CHECK(!err->describe().empty());
        return 0;
    }
    const AnswersFile& file = std::get<AnswersFile>(parsed);
    const FormFacts facts{
        .debian_ubuntu = (flags & 1) != 0,
        .detected_keyboard_layout = flags & 2 ? std::optional<std::string>("de") : std::nullopt,
        .has_nvim = (flags & 4) != 0,
        .has_vim = (flags & 8) != 0};
    std::optional<StartMode> option;
    if (flags & 16)
        option = flags & 32 ? RunMode::upgrade : RunMode::express;
    const auto mode = choose_mode(file, option);
    if (!std::holds_alternative<RunMode>(mode))
        return 0;
    const auto resolved = resolve(file, std::get<RunMode>(mode), facts, (flags & 64) != 0);
    if (const auto* err = std::get_if<AnswersError>(&resolved)) {
        FUZZ_CHECK(!err->describe().empty());
        return 0;
    }
    const InstallConfig& config = std::get<InstallConfig>(resolved);
    FUZZ_CHECK(text::is_one_line_text(config.keyboard_layout), "layout '%s'",
               config.keyboard_layout.c_str());
    FUZZ_CHECK(!config.keyboard_layout.empty());
    const bool anyway = file.choices.continue_anyway.value_or(false);
    const std::string saved = to_toml(config, anyway, file.policy);
    const auto again = parse_answers(saved, "saved.toml");
    FUZZ_CHECK(std::holds_alternative<AnswersFile>(again), "the saved answers do not parse:\n%s",
               saved.c_str());
    const AnswersFile& file2 = std::get<AnswersFile>(again);
    FUZZ_CHECK(file2.policy == file.policy);
    const auto resolved2 = resolve(file2, config.run_mode, facts, config.dry_run);
    FUZZ_CHECK(std::holds_alternative<InstallConfig>(resolved2),
               "the saved answers are refused:\n%s", saved.c_str());
    FUZZ_CHECK(std::get<InstallConfig>(resolved2) == config, "saved:\n%s", saved.c_str());
    return 0;
}
