// The probe as an ordinary user: a hypr directory that cannot be listed (root would read
// it anyway) withholds the express entry, reports why once, and the probe still completes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "logic/env_probe.hpp"
#include "logic/system.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora::env_probe {
namespace {

using testing::TempTree;

TEST(ProbeUnpriv, UnreadableHyprDirectoryDisablesExpressWithOneWarning) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "needs an ordinary user (run through tests/support/as-unprivileged)";
    TempTree t;
    t.write("cfg/hypr/v2.3.18", "");
    ::chmod((t / "cfg/hypr").c_str(), 0);
    testing::FakeHost host(t / "home");
    host.config = t / "cfg";

    // The engine's scan lets the error reach its caller...
    EXPECT_THROW(system::get_installed_dotfiles_version(host.config_dir()), OsError);
    // ...the probe absorbs it.
    std::vector<std::string> warnings;
    ProbeResult r = probe_environment([&](const std::string& w) { warnings.push_back(w); }, host);
    EXPECT_FALSE(r.express_supported);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[WARN] Could not scan the installed dotfiles version: ", 0), 0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find((t / "cfg/hypr").string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("; express upgrade disabled"), std::string::npos);
    ::chmod((t / "cfg/hypr").c_str(), 0755);
}

}  // namespace
}  // namespace velmora::env_probe
