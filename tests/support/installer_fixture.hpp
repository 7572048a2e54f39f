#pragma once
// Headless installer for screen and shell tests: the real InstallerApp on a Pilot, with a
// start-up probe the test answers by hand (HeldProbe), run from a throwaway working
// directory so that any run the screens start finds no checkout and touches nothing.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "logic/env_probe.hpp"
#include "support/scoped_cwd.hpp"
#include "support/test_env.hpp"
#include "tui/pilot.hpp"
#include "tui/tui.hpp"

namespace velmora::testing {

// A probe that blocks on the probe thread until the test answers it.
class HeldProbe {
  public:
    app::ProbeFn fn() {
        auto s = state_;
        return [s](const env_probe::WarnFn&) {
            std::unique_lock lock(s->m);
            ++s->runs;
            s->cv.wait(lock, [&]() { return s->answer.has_value(); });
            return *s->answer;
        };
    }
    void answer(env_probe::ProbeResult r) {
        {
            std::lock_guard lock(state_->m);
            if (state_->answer) {
                return;
            }
            state_->answer = std::move(r);
        }
        state_->cv.notify_all();
    }
    int runs() const {
        std::lock_guard lock(state_->m);
        return state_->runs;
    }

  private:
    struct State {
        mutable std::mutex m;
        std::condition_variable cv;
        std::optional<env_probe::ProbeResult> answer;
        int runs = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class InstallerHarness {
  public:
    explicit InstallerHarness(bool dry_run = false, std::optional<StartMode> start = std::nullopt,
                              bool verbose = false,
                              std::optional<app::ProbeFn> probe = std::nullopt,
                              tui::Size size = {100, 40}, bool colors = false)
        : cwd_(work_.root()), app_(dry_run, start, verbose, probe ? *probe : held_.fn()) {
        pilot_.emplace(app_, size, colors);
    }
    ~InstallerHarness() {
        held_.answer({});  // a probe still waiting must end before the application does
        pilot_.reset();
    }
    InstallerHarness(const InstallerHarness&) = delete;
    InstallerHarness& operator=(const InstallerHarness&) = delete;

    // Answers the held probe and waits until the answer has reached every screen.
    void answer(env_probe::ProbeResult r) {
        held_.answer(std::move(r));
        pilot_->wait_until([this]() { return app_.probe_answered(); });
    }

    app::InstallerApp& app() { return app_; }
    tui::Pilot& pilot() { return *pilot_; }
    HeldProbe& held() { return held_; }
    tui::Screen& top() { return app_.screen(); }
    template <class S>
    S* top_as() {
        return dynamic_cast<S*>(&app_.screen());
    }
    // The screens above the empty base screen, bottom first.
    std::vector<tui::Screen*> stack() {
        auto s = app_.screen_stack();
        return {s.begin() + 1, s.end()};
    }
    bool running() const { return pilot_ && pilot_->running(); }
    template <class W = tui::Widget>
    W& query(std::string_view id) {
        return pilot_->query<W>(id);
    }

  private:
    TempTree work_;
    ScopedCwd cwd_;
    HeldProbe held_;
    app::InstallerApp app_;
    std::optional<tui::Pilot> pilot_;
};

}  // namespace velmora::testing
