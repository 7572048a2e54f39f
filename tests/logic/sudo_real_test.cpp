// The two sudo operations against the real sudo, as two dedicated accounts:
//   velmora-sudo     sudo asks for its password
//   velmora-sudo-np  passwordless sudo
// Run as root, each outer test creates the accounts (tests/support/sudo-test-users) and runs
// this program again as the account, limited to the matching inner test. Run as one of the
// accounts, the outer test runs its checks directly. Anyone else is skipped with the reason.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "logic/orchestrator.hpp"
#include "os/utils.hpp"
#include "support/scripted_password_prompt.hpp"
#include "support/tee_log.hpp"
#include "support/test_env.hpp"

namespace velmora::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScriptedPrompt;
using testing::TempTree;

// The password of a throwaway test account, set by tests/support/sudo-test-users.
constexpr const char* kPassword = "Velmora sudo-test 7!";
constexpr const char* kWrong = "not-the-password-3";
constexpr const char* kInnerEnv = "VELMORA_REAL_SUDO_INNER";
constexpr const char* kPasswordUser = "velmora-sudo";
constexpr const char* kPasswordlessUser = "velmora-sudo-np";

std::string current_user() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "";
}

bool user_exists(const char* name) {
    return ::getpwnam(name) != nullptr;
}

// A run's log through the real tee, so the log file is checked as well.
struct Recorder : testing::TeeLog {
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.rfind("[NOTE]", 0) == 0 || l.rfind("[WARN]", 0) == 0 || l.rfind("[OK]", 0) == 0)
                out.push_back(l);
        }
        return out;
    }
    void expect_no_secret() const {
        for (const char* secret : {kPassword, kWrong}) {
            for (const auto& l : lines) EXPECT_EQ(l.find(secret), std::string::npos) << l;
            EXPECT_EQ(read_text(sink.path).find(secret), std::string::npos);
        }
    }
};

void forget_credentials() {
    utils::run_cmd({"sudo", "-K"});
}

void password_account_checks() {
    forget_credentials();
    Recorder rec;
    ScriptedPrompt first{kWrong, kPassword};
    EXPECT_TRUE(rec.orch._pre_authenticate_sudo(rec.sink.log, first.fn()));
    EXPECT_EQ(first.labels.size(), 2u);
    EXPECT_EQ(rec.notes(), (std::vector<std::string>{
                               "[NOTE] Sudo authentication required. Please enter your password.",
                               "[WARN] Authentication failed. Please try again.",
                               "[OK] Sudo authentication successful."}));
    // The credentials are cached: a privileged command now runs without a question.
    rec.lines.clear();
    EXPECT_TRUE(rec.orch._run_sudo_cmd({"id", "-u"}, rec.sink.log));
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"$ sudo -n id -u", "0"}));

    // Wrong twice, then Esc.
    forget_credentials();
    rec.lines.clear();
    ScriptedPrompt second{kWrong, kWrong, std::nullopt};
    EXPECT_FALSE(rec.orch._run_sudo_cmd({"true"}, rec.sink.log, second.fn(), "real step"));
    EXPECT_EQ(rec.notes(),
              (std::vector<std::string>{
                  "[NOTE] Sudo authentication required for this step.",
                  "[WARN] Authentication failed. Please try again.",
                  "[WARN] Authentication failed. Please try again.",
                  "[NOTE] Some system changes require passwordless sudo or a password. Skipping "
                  "this step.",
                  "[NOTE] Skipped (auth failed): real step"}));

    // The right password: the command runs once more, as root.
    rec.lines.clear();
    ScriptedPrompt third{kPassword};
    EXPECT_TRUE(rec.orch._run_sudo_cmd({"id", "-u"}, rec.sink.log, third.fn(), "id"));
    EXPECT_EQ(rec.lines.back(), "0");
    EXPECT_EQ(rec.lines.front(), "$ sudo -n id -u");
    EXPECT_NE(std::find(rec.lines.begin(), rec.lines.end(), "$ sudo -v -S  < (stdin input)"),
              rec.lines.end());
    rec.expect_no_secret();
    forget_credentials();
}

void passwordless_account_checks() {
    Recorder rec;
    ScriptedPrompt never{};
    EXPECT_TRUE(rec.orch._pre_authenticate_sudo(rec.sink.log, never.fn()));
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"$ sudo -n true"}));
    EXPECT_TRUE(rec.orch._run_sudo_cmd({"id", "-u"}, rec.sink.log, never.fn(), "id"));
    EXPECT_EQ(rec.lines.back(), "0");
    EXPECT_TRUE(never.labels.empty());
    EXPECT_FALSE(rec.orch._sudo_warned);
}

// Creates the accounts, then runs `filter` of this program as `user`; returns its exit
// status and output.
int run_inner_as(const char* user, const std::string& filter, std::string& output) {
    const std::string support = std::string(VELMORA_SOURCE_DIR) + "/tests/support/";
    {
        // The password goes to the set-up script on its standard input only.
        FILE* setup = ::popen((support + "sudo-test-users").c_str(), "w");
        if (!setup)
            return -1;
        std::fprintf(setup, "%s\n", kPassword);
        if (::pclose(setup) != 0)
            return -2;
    }
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string cmd = std::string("VELMORA_TEST_USER=") + user + " " + kInnerEnv + "=" + user +
                      " '" + support + "as-unprivileged' '" + self + "' --gtest_filter=" + filter +
                      " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    int rc = ::pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void outer(const char* user, const std::string& inner_test, void (*checks)()) {
    if (std::getenv(kInnerEnv))
        GTEST_SKIP() << "inner run: see RealSudoInner";
    if (::geteuid() != 0) {
        if (current_user() == user)
            return checks();
        GTEST_SKIP() << "needs root (to create and switch to the account " << user
                     << ") or to run as " << user
                     << (user_exists(user) ? "" : ", which does not exist here")
                     << "; as root: tests/support/sudo-test-users reads its password on stdin";
    }
    std::string output;
    int rc = run_inner_as(user, "RealSudoInner." + inner_test, output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

TEST(RealSudo, PasswordAccount) {
    outer(kPasswordUser, "PasswordAccount", password_account_checks);
}

TEST(RealSudo, PasswordlessAccount) {
    outer(kPasswordlessUser, "PasswordlessAccount", passwordless_account_checks);
}

// Run only in the child started by the outer tests (as the account).
TEST(RealSudoInner, PasswordAccount) {
    const char* inner = std::getenv(kInnerEnv);
    if (!inner || std::string(inner) != kPasswordUser)
        GTEST_SKIP() << "started by RealSudo";
    ASSERT_EQ(current_user(), kPasswordUser);
    password_account_checks();
}

TEST(RealSudoInner, PasswordlessAccount) {
    const char* inner = std::getenv(kInnerEnv);
    if (!inner || std::string(inner) != kPasswordlessUser)
        GTEST_SKIP() << "started by RealSudo";
    ASSERT_EQ(current_user(), kPasswordlessUser);
    passwordless_account_checks();
}

}  // namespace
}  // namespace velmora::orchestrator
