// The dry-run plan only appends, in call order.
#include "logic/plan.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PlanCollector, StartsEmptyAndAppendsInOrderWithDuplicates) {
    PlanCollector plan;
    EXPECT_TRUE(plan.ops().empty());
    plan.add("copy", "kitty", "/src/kitty", "/dst/kitty");
    plan.add("note", "nothing");
    plan.add("note", "nothing");
    // A wrong count ends the test here, since the indexing below could otherwise read past the
    // end.
    ASSERT_EQ(plan.ops().size(), 3u);
    EXPECT_EQ(plan.ops()[0], (PlannedOp{"copy", "kitty", std::filesystem::path("/src/kitty"),
                                        std::filesystem::path("/dst/kitty")}));
    EXPECT_EQ(plan.ops()[1], plan.ops()[2]);
    // The two-argument add leaves both paths as nullopt, which is distinct from an empty path, so
    // the entry equals a PlannedOp that sets just kind and detail.
    EXPECT_EQ(plan.ops()[1].src, std::nullopt);
    EXPECT_EQ(plan.ops()[1].dst, std::nullopt);
    EXPECT_EQ(plan.ops()[1], (PlannedOp{.kind = "note", .detail = "nothing"}));
}

}  // namespace
}  // namespace velmora
