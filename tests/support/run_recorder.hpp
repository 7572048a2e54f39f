#pragma once
// Drives the engine the way the progress screen does, but records instead of drawing:
// every log line, every progress step and every question with its scripted answer.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logic/models.hpp"

namespace velmora::testing {

struct RunRecorder {
    struct Step {
        std::string text;
        std::optional<int> percent;
        bool operator==(const Step&) const = default;
    };
    struct Question {
        std::string kind;   // "replace", "confirm", "password"
        std::string text;   // name, message or label
        std::string extra;  // replace: path; confirm: "yes|no|default_yes"
    };

    std::vector<std::string> lines;
    std::vector<Step> steps;
    std::vector<Question> questions;
    // Answers handed out in order; when a queue is empty the fallback answer is used.
    std::deque<bool> replace_answers;
    bool replace_fallback = true;
    std::deque<bool> confirm_answers;
    std::optional<bool> confirm_fallback;                     // absent: the question's own default
    std::deque<std::optional<std::string>> password_answers;  // empty: cancel

    LogFn log() {
        return [this](const std::string& m) { lines.push_back(m); };
    }
    SetStepFn set_step() {
        return [this](const std::string& t, std::optional<int> p) { steps.push_back({t, p}); };
    }
    PromptReplaceFn prompt_replace() {
        return [this](const std::string& name, const std::filesystem::path& path) {
            questions.push_back({"replace", name, path.string()});
            if (replace_answers.empty())
                return replace_fallback;
            bool a = replace_answers.front();
            replace_answers.pop_front();
            return a;
        };
    }
    PromptConfirmFn prompt_confirm() {
        return [this](const std::string& message, const std::string& yes, const std::string& no,
                      bool default_yes) {
            questions.push_back(
                {"confirm", message, yes + "|" + no + "|" + (default_yes ? "yes" : "no")});
            if (confirm_answers.empty())
                return confirm_fallback.value_or(default_yes);
            bool a = confirm_answers.front();
            confirm_answers.pop_front();
            return a;
        };
    }
    PromptPasswordFn prompt_password() {
        return [this](const std::string& label) -> std::optional<std::string> {
            questions.push_back({"password", label, ""});
            if (password_answers.empty())
                return std::nullopt;
            auto a = password_answers.front();
            password_answers.pop_front();
            return a;
        };
    }

    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Index of the first line equal to `line`, or -1.
    long index_of(const std::string& line) const {
        auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
    }
    // Lines that start with `prefix`, in order.
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    std::vector<std::string> questions_of(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& q : questions)
            if (q.kind == kind)
                out.push_back(q.text);
        return out;
    }
};

}  // namespace velmora::testing
