#pragma once
// Answers password questions from a script of answers (nullopt: cancel) and records the
// labels asked; a question beyond the script fails the test.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "logic/models.hpp"

namespace velmora::testing {

struct ScriptedPrompt {
    ScriptedPrompt() = default;
    ScriptedPrompt(std::initializer_list<std::optional<std::string>> a) : answers(a) {}
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> labels;
    PromptPasswordFn fn() {
        return [this](const std::string& label) -> std::optional<std::string> {
            labels.push_back(label);
            if (labels.size() > answers.size()) {
                ADD_FAILURE() << "asked more often than scripted";
                return std::nullopt;
            }
            return answers[labels.size() - 1];
        };
    }
};

}  // namespace velmora::testing
