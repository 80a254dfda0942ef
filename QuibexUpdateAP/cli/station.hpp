// A production-line station: until it is stopped, every hub plugged in is updated on an engine
// of its own, followed by its USB port through its mode changes. A hub is updated once per plug:
// one that stays attached after its update, or leaves and comes back during it (a mode change
// that re-enumerates), is not updated again until it has been unplugged and plugged in again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/reporter.hpp"
#include "cli/session.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/hub_lock.hpp"
#include "platform/system/power.hpp"

namespace qx::cli {

// What the station knows of a hub as it is plugged in.
struct PluggedHub {
  std::string port;
  std::string path;
  std::string serial;  // "" when the hub has none, or the system does not tell it
};

// Runs one hub's update. The default presses Update as `update` does; a caller may decide first
// whether this hub is to be written at all (and return its outcome without writing).
using UpdateOneHub = std::function<HubOutcome(HubSession& session, const PluggedHub& hub)>;

struct StationSetup {
  std::shared_ptr<platform::HidBus> bus;
  std::shared_ptr<platform::HubLocks> locks;
  ImageBytes image;
  HubSession::Clock::duration timeout = std::chrono::seconds(120);
  std::ostream* out = nullptr;  // one line per hub and the counts
  std::ostream* err = nullptr;  // what the user must know; the hubs' progress with `progress`
  bool json = false;            // lines on `out` are JSON objects
  // Where the hubs' sessions tell their progress (lines on err with -v); null: nowhere.
  Reporter* progress = nullptr;
  std::string logFile;  // "": no log
  // Replaced after each hub with the counts in the Prometheus text format; "": none.
  std::string metricsFile;
  // The hubs the default leaves alone: those that run the image's version already, unless
  // the user asked to reinstall.
  SkipRule skip;
  // Held while any hub's blocks are written (sleep, shutdown); null: nothing is held.
  std::shared_ptr<platform::SharedSleepInhibitor> sleep;
  UpdateOneHub updateOne;  // null: the default, session.Update(timeout, skip)
};

// How many hubs the station ended with each result.
using StationCounts = ResultCounts;

// The whole station's run, until InterruptRequested (or the log can no longer be written):
// sessions already writing are waited for. Returns the exit code: the highest of the hubs' (as
// `update` gives it for each; hubs left alone at the stop count as 0), 2 when the log or the
// metrics file could not be opened or written at the start or the log later; 7 for 0 when the
// metrics file could not be replaced later.
int RunStation(const StationSetup& setup, StationCounts* counts = nullptr);

// The counts as a monitoring system reads them (the Prometheus text format, as node_exporter's
// textfile collector takes it): hubs ended by outcome, when the station started and when the last
// hub ended (Unix seconds; 0 before the first).
std::string StationMetrics(const StationCounts& counts,
                           std::chrono::system_clock::time_point started,
                           std::optional<std::chrono::system_clock::time_point> lastHub);

// One log line: a JSON object without its newline. `time` is UTC.
std::string StationLogLine(std::chrono::system_clock::time_point time, const PluggedHub& hub,
                           const HubOutcome& outcome, std::chrono::milliseconds duration);

}  // namespace qx::cli
