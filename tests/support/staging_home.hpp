#pragma once
// A throwaway home holding a staging tree and an empty configuration root, as the copy
// stages see them, on a fake host whose home it is (the path guard's reference).
#include <filesystem>
#include <utility>

#include "logic/run_context.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora::testing {

struct StagingHome {
    TempTree tree;
    FakeHost host{tree.root()};
    std::filesystem::path stage = tree.mkdir("stage");
    std::filesystem::path config = tree.mkdir(".config");
    // A context on this home's host, without a journal.
    RunContext ctx(LogFn log = {}) {
        return context_on(host, tree / ".local/state/velmora_tui", {.log = std::move(log)});
    }
};

}  // namespace velmora::testing
