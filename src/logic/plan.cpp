#include "logic/plan.hpp"

#include <utility>

namespace velmora {

// Only appends: the plan lists operations in call order, duplicates included.
void PlanCollector::add(std::string kind, std::string detail,
                        std::optional<std::filesystem::path> src,
                        std::optional<std::filesystem::path> dst) {
    ops_.push_back(PlannedOp{std::move(kind), std::move(detail), std::move(src), std::move(dst)});
}

}  // namespace velmora
