#pragma once
// A throwaway HOME (the path guard's reference) holding a staging tree and an empty
// configuration root, as the copy stages see them.
#include <filesystem>

#include "support/test_env.hpp"

namespace velmora::testing {

struct StagingHome {
    TempTree tree;
    ScopedEnv home{"HOME", tree.root().string()};
    std::filesystem::path stage = tree.mkdir("stage");
    std::filesystem::path config = tree.mkdir(".config");
};

}  // namespace velmora::testing
