#pragma once
// The printed form of a dry run's plan.
#include <string>

#include "logic/models.hpp"
#include "logic/plan.hpp"

namespace velmora::orchestrator {

// "[PLAN] {kind}: {detail}", plus " src={src} dst={dst}" when either side is present
// ("None" for the absent one; paths without a trailing slash).
std::string format_planned_op(const PlannedOp& op);

// Logs "[PLAN] Dry-run mode: no changes were made." and then one line per operation.
void print_plan(const PlanCollector& plan, const LogFn& log);

}  // namespace velmora::orchestrator
