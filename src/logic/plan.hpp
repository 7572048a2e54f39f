/*
 * Collects operations as plain values with a kind, a detail and up to two optional paths, so that
 * two lists can be compared member by member.
 */
#pragma once
// The dry-run plan: operations recorded instead of performed, in call order.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct PlannedOp {
    std::string kind;
    std::string detail;
    std::optional<std::filesystem::path> src = std::nullopt;
    std::optional<std::filesystem::path> dst = std::nullopt;
    bool operator==(const PlannedOp&) const = default;
};

class PlanCollector {
  public:
    void add(std::string kind, std::string detail,
             std::optional<std::filesystem::path> src = std::nullopt,
             std::optional<std::filesystem::path> dst = std::nullopt);
    // A later add can reallocate the vector, so element references and iterators taken here may
    // dangle.
    const std::vector<PlannedOp>& ops() const { return ops_; }

  private:
    std::vector<PlannedOp> ops_;
};

}  // namespace velmora
