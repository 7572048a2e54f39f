// Printing the dry-run plan: one "[PLAN] " line per recorded operation, in order.
#include "logic/install_plan.hpp"

#include <filesystem>
#include <optional>

namespace velmora::orchestrator {

namespace {

// Plain path text; a trailing slash (from a root given as "dir/") is dropped, "/" stays.
std::string path_text(const std::optional<std::filesystem::path>& p) {
    if (!p)
        return "None";
    std::string s = p->string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string format_planned_op(const PlannedOp& op) {
    std::string line = "[PLAN] " + op.kind + ": " + op.detail;
    if (op.src || op.dst)
        line += " src=" + path_text(op.src) + " dst=" + path_text(op.dst);
    return line;
}

void print_plan(const PlanCollector& plan, const LogFn& log) {
    log("[PLAN] Dry-run mode: no changes were made.");
    for (const PlannedOp& op : plan.ops()) log(format_planned_op(op));
}

}  // namespace velmora::orchestrator
