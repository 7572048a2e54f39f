#pragma once
// An in-memory host for engine and detection tests: programs answer from a table, every
// call is recorded, and the directories are whatever the test says. Nothing is started
// (unless a test hands in scripts to run for real, see run_scripts_from) and the process
// environment is never changed.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/errors.hpp"
#include "os/host.hpp"
#include "os/utils.hpp"
#include "support/test_env.hpp"
#include "text/lines.hpp"

namespace velmora::testing {

// What a faked program prints (standard output and error together) and its exit status.
struct FakeAnswer {
    std::string output;
    int status = 0;
};

class FakeHost : public Host {
  public:
    using Answer = FakeAnswer;
    // One call: how it came in, and whether it was run or captured.
    struct Call {
        std::vector<std::string> argv;
        bool captured = false;
        std::optional<std::string> input = std::nullopt;
        std::optional<std::filesystem::path> cwd = std::nullopt;
        std::map<std::string, std::string> env = {};
    };
    // Answers a call before the table is asked (a program with a state of its own, such as
    // sudo remembering a password); nullopt leaves the call to the table.
    std::function<std::optional<FakeAnswer>(const Call&)> respond;

    explicit FakeHost(std::filesystem::path home) : home(std::move(home)) {
        config = this->home / ".config";
        data = this->home / ".local" / "share";
        state = this->home / ".local" / "state";
    }

    // `name` is installed and answers every call with `answer`, unless an exact argv was
    // given an answer of its own.
    void install(const std::string& name, Answer answer = {}) { programs[name] = answer; }
    void answer(const std::vector<std::string>& argv, Answer a) { exact[argv] = std::move(a); }

    // A program with a script in `bin` (kept off PATH) acts for real: it is started through
    // the real spawning core with `bin` first on the child's search path (so what the
    // script starts in turn, as a fake sudo does, is found there too), while the process's
    // own PATH stays as it is. Such calls are recorded as well; the table is not asked.
    void run_scripts_from(const FakeBin& bin) { scripts_ = bin.dir(); }
    // `name` is this machine's own program (git with local remotes, sudo with the test
    // user): started through the real spawning core, found on the process's PATH.
    void use_real(const std::string& name) { real_.insert(name); }
    // Variables given to every program run for real (scripts and real programs), as a
    // machine's own environment would give them; what the engine sets for a call wins.
    std::map<std::string, std::string> child_env;

    // The recorded calls whose program is `name`, each as its arguments joined by blanks.
    std::vector<std::string> calls_of(const std::string& name) const {
        std::vector<std::string> out;
        for (const Call& c : calls) {
            if (c.argv.empty() || c.argv[0] != name)
                continue;
            std::string joined;
            for (std::size_t i = 1; i < c.argv.size(); ++i)
                joined += (i > 1 ? " " : "") + c.argv[i];
            out.push_back(joined);
        }
        return out;
    }

    // As run_cmd does: the echo line, then each output line, to options.log; a program that
    // is not installed cannot be started (OsError ENOENT, after the echo).
    utils::CmdResult run(const std::vector<std::string>& argv,
                         const utils::RunOptions& options) override {
        calls.push_back({argv, false, options.input_text, options.cwd, options.env});
        if (script_for(argv)) {
            utils::RunOptions real = with_child_env(options);
            const auto path = real.env.count("PATH") ? std::optional(real.env["PATH"])
                                                     : environment::variable("PATH");
            real.env["PATH"] = scripts_->string() + ":" + path.value_or("/usr/bin:/bin");
            return utils::run_cmd(argv, real);
        }
        if (is_real(argv))
            return utils::run_cmd(argv, with_child_env(options));
        if (options.log) {
            std::string echo = "$ " + utils::fmt_cmd(argv);
            if (options.input_text && !options.input_text->empty())
                echo += "  < (stdin input)";
            options.log(echo);
        }
        std::optional<Answer> responded = respond ? respond(calls.back()) : std::nullopt;
        const Answer* a = responded ? &*responded : find(argv);
        if (!a)
            throw OsError(ENOENT, argv.empty() ? std::string() : argv[0]);
        std::string output = a->output;
        while (!output.empty() && output.back() == '\n') output.pop_back();
        if (options.log && !output.empty())
            for (const std::string& line : text::split_lines(output))
                options.log(utils::_sanitize_for_tui(line));
        return {.argv = argv, .returncode = a->status, .output = output};
    }
    std::optional<utils::RawOutput> capture(const std::vector<std::string>& argv) override {
        calls.push_back({argv, true});
        if (const auto script = script_for(argv)) {
            std::vector<std::string> real = argv;
            real[0] = script->string();
            return utils::capture_raw(real);
        }
        if (is_real(argv))
            return utils::capture_raw(argv);
        const Answer* a = find(argv);
        if (!a)
            return std::nullopt;
        std::string bytes = a->output;
        if (!bytes.empty() && bytes.back() == '\n')
            bytes.pop_back();
        return utils::RawOutput{a->status, bytes};
    }
    std::optional<std::string> which(std::string_view program) override {
        if (const auto script = script_for({std::string(program)}))
            return script->string();
        if (real_.count(std::string(program)))
            return utils::which(program);
        if (programs.count(std::string(program)) == 0)
            return std::nullopt;
        return "/fake/bin/" + std::string(program);
    }

    std::filesystem::path home_dir() override { return home; }
    std::filesystem::path config_dir() override { return config; }
    std::filesystem::path data_dir() override { return data; }
    std::filesystem::path state_dir() override { return state; }
    std::optional<std::filesystem::path> pictures_dir() override { return pictures; }
    std::filesystem::path temp_dir() override { return temp; }
    std::optional<std::string> setting(std::string_view name) override {
        auto it = settings.find(std::string(name));
        if (it == settings.end())
            return std::nullopt;
        return it->second;
    }

    bool is_root() override { return root; }
    std::string os_release() override { return os_release_text; }

    // The machine's clock: `clock_at` when set (a clock standing still), else the real one
    // moved by `clock_offset` (negative: set back).
    std::chrono::system_clock::time_point now() override {
        return clock_at ? *clock_at : std::chrono::system_clock::now() + clock_offset;
    }

    std::filesystem::path home, config, data, state;
    std::chrono::system_clock::duration clock_offset{};
    std::optional<std::chrono::system_clock::time_point> clock_at;
    // The process's temporary directory unless a test names another.
    std::filesystem::path temp = std::filesystem::temp_directory_path();
    std::optional<std::filesystem::path> pictures;
    std::map<std::string, std::string> settings;
    // A fake machine runs the engine as a user, whatever the test process is.
    bool root = false;
    std::string os_release_text;
    std::map<std::string, Answer> programs;
    std::map<std::vector<std::string>, Answer> exact;
    std::vector<Call> calls;

  private:
    std::optional<std::filesystem::path> scripts_;
    std::set<std::string> real_;

    utils::RunOptions with_child_env(const utils::RunOptions& options) const {
        utils::RunOptions out = options;
        for (const auto& [name, value] : child_env) out.env.emplace(name, value);
        return out;
    }

    bool is_real(const std::vector<std::string>& argv) const {
        return !argv.empty() && real_.count(argv[0]) > 0;
    }

    // The script standing for argv's program, when scripts act for real and it has one.
    std::optional<std::filesystem::path> script_for(const std::vector<std::string>& argv) const {
        if (!scripts_ || argv.empty() || argv[0].empty() || argv[0].find('/') != std::string::npos)
            return std::nullopt;
        const std::filesystem::path script = *scripts_ / argv[0];
        if (!std::filesystem::is_regular_file(script))
            return std::nullopt;
        return script;
    }

    const Answer* find(const std::vector<std::string>& argv) const {
        if (auto it = exact.find(argv); it != exact.end())
            return &it->second;
        if (argv.empty())
            return nullptr;
        if (auto it = programs.find(argv[0]); it != programs.end())
            return &it->second;
        return nullptr;
    }
};

}  // namespace velmora::testing
