// Every way a hub's update, or a whole run, can end: one table of results, each with the word
// that text, JSON, the station's log and its metrics use, and the exit code. `update`, `list` and
// `station` decide their exit codes from it and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qx::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;          // a hub refused or failed the update
inline constexpr int kExitUsage = 2;           // nothing written: usage, image, several hubs
inline constexpr int kExitNoHub = 3;           // no hub found (within --wait)
inline constexpr int kExitUnopenable = 4;      // a hub is there but cannot be opened
inline constexpr int kExitSilent = 5;          // a hub stopped answering
inline constexpr int kExitBusy = 6;            // another program is updating a hub
inline constexpr int kExitOutputLost = 7;      // done, but stdout or a file not written whole
inline constexpr int kExitReplayDeparted = 8;  // --replay: the run left the recording
inline constexpr int kExitInterrupted = 130;   // interrupted before any block was written

// The exit code of a run whose own code was `code` but whose output (standard output, the trace,
// the metrics) was not written whole: a run that went well says that a reader missed some of it;
// any other code stays, as what happened to the hubs matters more.
constexpr int CodeWithOutputLost(int code) { return code == kExitOk ? kExitOutputLost : code; }

// The hubs' results first (the station counts each of them), then the ends of a run that
// concern no single hub.
enum class Result : uint8_t {
  Updated,      // the image written and confirmed, the hub back in normal mode
  UpToDate,     // left alone: it runs the version the image installs
  Failed,       // the update failed (a block not written, the hub never entered programming)
  Refused,      // the hub reported a failed programming: it did not take the image
  Silent,       // the hub stopped answering, or never answered
  Unopenable,   // the hub cannot be opened (no permission, held): nothing written
  Busy,         // another program is updating the hub: nothing written
  Interrupted,  // interrupted before any block was written
  // A run's, not a hub's:
  NoHub,              // no hub found
  SeveralHubs,        // several hubs and none named: nothing written
  InvalidImage,       // the image cannot be used
  ImageNotConfirmed,  // an image file the user did not confirm
  Usage,              // the arguments are wrong, or the trace cannot be written
};

inline constexpr std::size_t kHubResultCount = static_cast<std::size_t>(Result::Interrupted) + 1;

struct ResultRow {
  Result result;
  const char* word;  // in text and in every JSON line and metric ("up-to-date")
  int exitCode;
};

// Every result, in the enum's order.
std::span<const ResultRow> Results();
const ResultRow& RowOf(Result result);
inline const char* WordOf(Result result) { return RowOf(result).word; }
inline int ExitCodeOf(Result result) { return RowOf(result).exitCode; }
// Whether a hub can end so (it is counted by the station); otherwise it is a run's end.
constexpr bool IsHubResult(Result result) {
  return static_cast<std::size_t>(result) < kHubResultCount;
}

// How one hub's run ended.
struct HubOutcome {
  Result result = Result::Updated;
  std::string message;      // for the user; empty when there is nothing to add
  std::string version;      // the version the hub reported last, "" when none
  std::string fromVersion;  // the version it reported before the update, "" when none

  static HubOutcome Of(Result result, std::string message = {}) {
    HubOutcome outcome;
    outcome.result = result;
    outcome.message = std::move(message);
    return outcome;
  }
  const char* word() const { return WordOf(result); }
  int exitCode() const { return ExitCodeOf(result); }
};

// "V01.1 -> V01.2" for an updated hub; a version the hub did not tell is "unknown version".
std::string VersionChange(const HubOutcome& outcome);

// How many hubs ended with each result.
class ResultCounts {
 public:
  // A run's end that reached a hub (an image the engine refused) counts as failed.
  void Add(Result result) {
    ++counts_.at(static_cast<std::size_t>(IsHubResult(result) ? result : Result::Failed));
  }
  int operator[](Result result) const { return counts_.at(static_cast<std::size_t>(result)); }
  int Total() const;

 private:
  std::array<int, kHubResultCount> counts_{};
};

}  // namespace qx::cli
