// The screen stack on its own (no application, no terminal): push mounts and focuses,
// pop/switch/remove retire and resume in order, only the top screen is active, the base
// never leaves before close, a retired screen is stopped and released before on_unmount
// and lives until it is collected, collecting joins workers while hand-overs are served,
// and close takes every screen away top first (also ones pushed meanwhile).
#include "tui/screen_stack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tui/button.hpp"

namespace velmora::tui {
namespace {

using ::testing::ElementsAre;

using Events = std::vector<std::string>;

// Records what the stack does to it, by name, into a shared list.
class RecordingScreen : public Screen {
  public:
    RecordingScreen(std::string name, Events& events) : name_(std::move(name)), events_(events) {
        add<Button>("First", WidgetOptions{.id = name_ + "-first"});
    }
    ~RecordingScreen() override { events_.push_back("destroy " + name_); }
    void on_mount() override { events_.push_back("mount " + name_); }
    void on_unmount() override {
        events_.push_back("unmount " + name_ + (stop_requested() ? " (stopping)" : ""));
        if (on_unmount_) {
            on_unmount_();
        }
    }
    void on_resume() override { events_.push_back("resume " + name_); }

    std::function<void()> on_unmount_;

  private:
    std::string name_;
    Events& events_;
};

class ThrowingScreen : public Screen {
  public:
    void on_unmount() override { throw std::runtime_error("unmount broke"); }
    void on_resume() override { throw std::runtime_error("resume broke"); }
};

class Question : public ModalScreen<bool> {
  public:
    std::optional<bool> result_on_close() override { return false; }
};

struct Fixture {
    EventLoop loop;
    Events events;
    std::vector<std::string> warnings;
    ScreenStack stack{nullptr, loop, [this](std::string_view w) { warnings.emplace_back(w); }};

    RecordingScreen& push(const std::string& name) {
        return static_cast<RecordingScreen&>(
            stack.push(std::make_unique<RecordingScreen>(name, events)));
    }
};

TEST(ScreenStack, PushMountsFocusesAndOnlyTheTopIsActive) {
    Fixture f;
    ASSERT_EQ(f.stack.size(), 1u) << "the empty base screen";
    Screen* base = &f.stack.top();
    RecordingScreen& a = f.push("a");
    EXPECT_EQ(a.focused() ? a.focused()->id() : "", "a-first") << "first stop focused";
    EXPECT_FALSE(a.stop_requested());
    RecordingScreen& b = f.push("b");
    EXPECT_THAT(f.stack.screens(), ElementsAre(base, &a, &b));
    EXPECT_EQ(&f.stack.top(), &b);
    EXPECT_FALSE(base->is_active());
    EXPECT_FALSE(a.is_active());
    EXPECT_TRUE(b.is_active());
    f.stack.pop();
    EXPECT_TRUE(a.is_active()) << "the screen below takes the focus display back";
    EXPECT_THAT(f.events, ElementsAre("mount a", "mount b", "unmount b (stopping)", "resume a"));
}

TEST(ScreenStack, PopSwitchAndRemoveRetireInOrderAndScreensLiveUntilCollected) {
    Fixture f;
    f.push("a");
    f.push("b");
    f.stack.switch_top(std::make_unique<RecordingScreen>("c", f.events));
    EXPECT_EQ(f.stack.size(), 3u);
    EXPECT_THAT(f.events, ElementsAre("mount a", "mount b", "unmount b (stopping)", "mount c"))
        << "switching resumes nobody";
    f.events.clear();
    f.stack.collect_retired();
    EXPECT_THAT(f.events, ElementsAre("destroy b"));

    // Removing a screen below the top retires it without resuming anyone.
    f.events.clear();
    Screen* a = f.stack.screens()[1];
    EXPECT_TRUE(f.stack.remove(a));
    EXPECT_FALSE(f.stack.remove(a)) << "no longer on the stack";
    EXPECT_THAT(f.events, ElementsAre("unmount a (stopping)"));
    f.stack.collect_retired();
    // Removing the top resumes the one below, unless only the base is left.
    f.events.clear();
    f.push("d");
    EXPECT_TRUE(f.stack.remove(f.stack.screens()[1]));  // c, below d
    EXPECT_TRUE(f.stack.remove(&f.stack.top()));        // d: only the base is left
    EXPECT_THAT(f.events, ElementsAre("mount d", "unmount c (stopping)", "unmount d (stopping)"));
    EXPECT_EQ(f.stack.size(), 1u);
}

TEST(ScreenStack, TheBaseScreenLeavesOnlyOnClose) {
    Fixture f;
    Screen* base = &f.stack.top();
    f.stack.pop();
    EXPECT_FALSE(f.stack.remove(base));
    EXPECT_THAT(f.stack.screens(), ElementsAre(base));
    f.stack.switch_top(std::make_unique<RecordingScreen>("a", f.events));
    EXPECT_THAT(f.stack.screens(), ::testing::SizeIs(2)) << "switching above the base pushes";
    EXPECT_EQ(f.stack.screens()[0], base);
    f.stack.close();
    EXPECT_TRUE(f.stack.empty());
    EXPECT_THAT(f.events, ElementsAre("mount a", "unmount a (stopping)", "destroy a"));
}

TEST(ScreenStack, AnUnansweredQuestionIsReleasedWithItsSafeAnswerWhenItLeaves) {
    Fixture f;
    f.push("form");
    std::vector<bool> answers;
    auto q = std::make_unique<Question>();
    q->set_completion([&](bool yes) { answers.push_back(yes); });
    f.stack.push(std::move(q));
    f.stack.pop();
    EXPECT_THAT(answers, ElementsAre(false));
    f.stack.collect_retired();
    EXPECT_THAT(answers, ElementsAre(false)) << "answered once";
}

TEST(ScreenStack, CollectingJoinsWorkersWhileServingTheirHandOvers) {
    Fixture f;
    RecordingScreen& s = f.push("run");
    std::atomic<bool> handed_over{false};
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> worker_ended{false};
    std::atomic<bool> started{false};
    Screen* sp = &s;
    s.run_worker([&, sp] {
        started = true;
        while (!sp->stop_requested()) {
            std::this_thread::yield();
        }
        saw_stop = true;
        // Blocks until the loop thread runs it: collecting must serve it, or hang.
        handed_over = f.loop.call_from_thread([&] { return f.loop.is_loop_thread(); });
        worker_ended = true;
    });
    while (!started) {
        std::this_thread::yield();
    }
    f.stack.pop();
    EXPECT_FALSE(worker_ended.load()) << "popping returns without waiting";
    f.stack.collect_retired();
    EXPECT_TRUE(saw_stop.load());
    EXPECT_TRUE(handed_over.load()) << "the hand-over ran on the loop thread";
    EXPECT_TRUE(worker_ended.load());
    EXPECT_EQ(f.events.back(), "destroy run");
}

TEST(ScreenStack, CloseTakesEveryScreenTopFirstAlsoOnesPushedMeanwhile) {
    Fixture f;
    RecordingScreen& a = f.push("a");
    f.push("b");
    // Leaving, a opens another screen (as a completion callback might): it leaves too.
    a.on_unmount_ = [&] { f.push("late"); };
    f.stack.close();
    EXPECT_TRUE(f.stack.empty());
    EXPECT_THAT(f.events, ElementsAre("mount a", "mount b", "unmount b (stopping)", "destroy b",
                                      "unmount a (stopping)", "mount late", "destroy a",
                                      "unmount late (stopping)", "destroy late"));
}

TEST(ScreenStack, FailuresOfResumeAndUnmountAreReportedAndTheStackCarriesOn) {
    Fixture f;
    f.stack.push(std::make_unique<ThrowingScreen>());
    f.push("top");
    f.stack.pop();  // resumes the throwing screen
    f.stack.pop();  // unmounts it
    EXPECT_EQ(f.stack.size(), 1u);
    EXPECT_THAT(f.warnings,
                ElementsAre("on_resume failed: resume broke", "on_unmount failed: unmount broke"));
}

}  // namespace
}  // namespace velmora::tui
