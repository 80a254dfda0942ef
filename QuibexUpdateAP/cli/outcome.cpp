/*
 * Holds the fixed table that ties each result to its word and exit code, with lookups by enum
 * number, and adds the version text and the sum of the per-result counts.
 */
#include "cli/outcome.hpp"

namespace qx::cli {
namespace {

constexpr ResultRow kResults[] = {
    {Result::Updated, "updated", kExitOk},
    {Result::UpToDate, "up-to-date", kExitOk},
    {Result::Failed, "failed", kExitFailed},
    {Result::Refused, "refused", kExitFailed},
    {Result::Silent, "silent", kExitSilent},
    {Result::Unopenable, "unopenable", kExitUnopenable},
    {Result::Busy, "busy", kExitBusy},
    {Result::Interrupted, "interrupted", kExitInterrupted},
    {Result::NoHub, "no-hub", kExitNoHub},
    {Result::SeveralHubs, "several-hubs", kExitUsage},
    {Result::InvalidImage, "invalid-image", kExitUsage},
    {Result::ImageNotConfirmed, "image-not-confirmed", kExitUsage},
    {Result::Usage, "usage", kExitUsage},
};

// The table is in the enum's order: a result's row is found by its number.
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < std::size(kResults); ++i) {
    if (static_cast<std::size_t>(kResults[i].result) != i) return false;
  }
  return true;
}
// The order check alone would pass with the last rows missing, so the size is compared too; this
// relies on Usage staying the last enumerator.
static_assert(InEnumOrder() && std::size(kResults) == static_cast<std::size_t>(Result::Usage) + 1);

}  // namespace

std::span<const ResultRow> Results() { return kResults; }

// Indexes without a bounds check, relying on the assertion above: NoHub is 8, so row 8 gives
// "no-hub" and exit code 3.
const ResultRow& RowOf(Result result) { return kResults[static_cast<std::size_t>(result)]; }

std::string VersionChange(const HubOutcome& outcome) {
  const auto told = [](const std::string& version) {
    return version.empty() ? std::string("unknown version") : version;
  };
  return told(outcome.fromVersion) + " -> " + told(outcome.version);
}

// Equals the number of Add calls, since Add counts a run's end under Failed: two Updated and one
// InvalidImage give 3.
int ResultCounts::Total() const {
  int total = 0;
  for (const int count : counts_) total += count;
  return total;
}

}  // namespace qx::cli
