// The install pipeline refuses root at once, dry run included, before it even looks at the
// repository root. (The rest of the pipeline is tested as an ordinary user, in
// install_pipeline_unpriv_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "logic/orchestrator.hpp"
#include "support/install_config.hpp"
#include "support/run_recorder.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

class InstallAsRoot : public ::testing::TestWithParam<bool> {};

TEST_P(InstallAsRoot, FailsAtOnce) {
    if (!testing::running_as_root())
        GTEST_SKIP() << "needs root";
    testing::TempTree tmp;  // no config/ here: the root check comes first
    testing::RunRecorder rec;
    orchestrator::InstallerOrchestrator orch(default_host(), tmp.root());
    InstallConfig config = testing::install_config({.dry_run = GetParam()});
    try {
        orch.run_install(config, rec.log(), tmp / "log", rec.set_step(), rec.prompt_replace(),
                         rec.prompt_confirm(), rec.prompt_password());
        FAIL() << "expected a refusal";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "This script should NOT be executed as root!! Exiting.......");
    }
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_TRUE(rec.steps.empty());
    EXPECT_TRUE(rec.questions.empty());
    EXPECT_FALSE(orch.last_state.has_value());
}

INSTANTIATE_TEST_SUITE_P(DryRunOrNot, InstallAsRoot, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dry_run" : "real_run"; });

}  // namespace
}  // namespace velmora
