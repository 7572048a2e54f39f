#pragma once
// An engine over a throwaway repository path whose log goes through the real tee: `lines`
// holds what the screen would show and `sink.path` names the log file, so tests check both.
#include <string>
#include <vector>

#include "logic/orchestrator.hpp"
#include "support/test_env.hpp"

namespace velmora::testing {

struct TeeLog {
    TempTree tree;
    orchestrator::InstallerOrchestrator orch{default_host(), tree / "repo"};
    std::vector<std::string> lines;
    orchestrator::LogSink sink =
        orch.create_log_sink("install", [this](const std::string& m) { lines.push_back(m); });
};

}  // namespace velmora::testing
