#include "cli/station.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "device/port_bus.hpp"
#include "platform/system/files.hpp"

namespace qx::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A Ctrl-C raises a flag that no wait hears: how often the station looks at it between bus
// changes. It is also how often it looks at a bus that announces nothing.
constexpr auto kLookSlice = 250ms;
// A hub that cannot be opened right after it is plugged in may only be waiting for the system
// to give the user access (a udev rule applies a moment after the node appears): it is told as
// refused once it has stayed so this long.
constexpr auto kRefusedSettle = 1s;

std::string IsoUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(time);
  const auto day = floor<days>(millis);
  const year_month_day date(day);
  const hh_mm_ss clock(millis - day);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()),
                int(clock.subseconds().count()));
  return text;
}

// Replaces `path` with `text` at once: a reader sees the old file or the new one, never half of
// one. The new text is written beside it first; its name does not end in .prom, which a textfile
// collector would read. The reason when it cannot.
std::string ReplaceFile(const std::string& path, const std::string& text) {
  const std::filesystem::path file(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::filesystem::path fresh = file;
  fresh += ".new";
  {
    errno = 0;
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      const std::string why = errno != 0 ? std::strerror(errno) : "a write failed";
      std::error_code ignored;
      std::filesystem::remove(fresh, ignored);
      return why;
    }
  }
  std::error_code ec;
  std::filesystem::rename(fresh, file, ec);
  if (ec && std::filesystem::is_regular_file(file)) {
    // Where a rename does not replace an existing file.
    std::filesystem::remove(file, ec);
    if (!ec) std::filesystem::rename(fresh, file, ec);
  }
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    return ec.message();
  }
  return {};
}

class Station {
 public:
  explicit Station(const StationSetup& setup) : setup_(setup) {
    if (!setup_.progress) {
      quietReporter_ = std::make_unique<Reporter>(nowhere_, nowhere_, Reporter::Mode::Lines);
      quietReporter_->SetVerbosity(-1);
    }
  }

  int Run(StationCounts* counts) {
    if (!setup_.logFile.empty()) {
      std::string error;
      if (!log_.Open(setup_.logFile, error)) {
        error = "cannot open the log " + setup_.logFile + ": " + error;
        if (setup_.err) *setup_.err << "quibexupdateap-cli: " << error << '\n';
        return kExitUsage;
      }
    }
    // A metrics file that cannot be written is known before any hub is touched.
    if (!setup_.metricsFile.empty()) {
      if (const std::string error = WriteMetrics(); !error.empty()) {
        if (setup_.err) {
          *setup_.err << "quibexupdateap-cli: cannot write the metrics " << setup_.metricsFile
                      << ": " << error << '\n';
        }
        return kExitUsage;
      }
    }
    if (Rows()) setup_.progress->SetCounts(RowsCounts());
    const std::shared_ptr<platform::BusChanges> changes = setup_.bus->Changes();
    // Looking opens the hubs that discovery cannot tell by their IDs alone: the bus is looked
    // at when it announced a change, while a hub waits for access, or when it announces none.
    bool look = true;
    while (!InterruptRequested() && !logBroken_.load()) {
      const uint64_t seen = changes ? changes->Count() : 0;
      Reap(false);
      if (look || AnyPending()) Look();
      // The rows' times go on.
      if (Rows()) setup_.progress->Tick();
      if (changes && changes->Active()) {
        look = changes->WaitPast(seen, kLookSlice);
      } else {
        std::this_thread::sleep_for(kLookSlice);
        look = true;
      }
    }
    // Between hubs it ends at once; hubs being written are finished (their sessions see the
    // interrupt themselves), and those not yet written are left alone.
    Reap(true);
    std::lock_guard lock(mutex_);
    if (setup_.out) {
      if (setup_.json) {
        *setup_.out << "{\"event\":\"station-end\"," << CountsJson() << "}\n";
      } else if (Rows()) {
        setup_.progress->Above(*setup_.out, "station stopped: " + CountsText(), false);
      } else {
        *setup_.out << "station stopped: " << CountsText() << '\n';
      }
      setup_.out->flush();
    }
    if (counts) *counts = counts_;
    if (logBroken_.load()) return kExitUsage;
    return metricsLost_ ? CodeWithOutputLost(worstExit_) : worstExit_;
  }

 private:
  enum class State {
    Writing,  // a session runs on the port
    Done,     // its hub's session ended; it is not updated again until it leaves the port
    Pending,  // a hub that cannot be opened yet, since `since`
    Refused,  // told as refused; not told again until it leaves the port or opens
  };
  struct Port {
    State state = State::Writing;
    std::string path;  // Done: the path it was left at, a new one is a replug
    Clock::time_point since{};
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  };

  bool AnyPending() {
    std::lock_guard lock(mutex_);
    for (const auto& [port, known] : ports_) {
      if (known.state == State::Pending) return true;
    }
    return false;
  }

  // One look at the bus: a session for every hub newly on a port.
  void Look() {
    const std::vector<FoundHub> hubs = FindHubs(*setup_.bus);
    std::set<std::string> present;
    std::vector<std::pair<FoundHub, PluggedHub>> refusedNow;
    std::unique_lock lock(mutex_);
    for (const FoundHub& hub : hubs) {
      const std::string& port = hub.Port();
      present.insert(port);
      auto it = ports_.find(port);
      if (it != ports_.end()) {
        Port& known = it->second;
        if (known.state == State::Writing) continue;
        // Still attached after its update: the same plug. Under another path it went away and
        // came back between two looks: a replug.
        if (known.state == State::Done && known.path == hub.info.path) continue;
        if ((known.state == State::Pending || known.state == State::Refused) && hub.refused) {
          if (known.state == State::Pending && Clock::now() - known.since >= kRefusedSettle) {
            known.state = State::Refused;
            refusedNow.emplace_back(hub, Plugged(hub));
          }
          continue;
        }
      }
      if (hub.refused) {
        ports_[port] = Port{State::Pending, hub.info.path, Clock::now()};
        continue;
      }
      ports_[port] = Port{State::Writing, hub.info.path, Clock::now()};
      Start(hub, Plugged(hub));
    }
    // A port seen empty forgets its hub: the next one plugged there is new. A session follows
    // its own hub through a mode change that takes it off the bus for a moment.
    for (auto it = ports_.begin(); it != ports_.end();) {
      if (!present.count(it->first) && it->second.state != State::Writing) {
        it = ports_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    for (const auto& [hub, plugged] : refusedNow) {
      End(plugged,
          HubOutcome::Of(Result::Unopenable,
                         RefusedMessage(*hub.refused, hub.info.path, hub.refusedReason)),
          Clock::duration::zero(), nullptr);
    }
  }

  static PluggedHub Plugged(const FoundHub& hub) {
    return PluggedHub{hub.Port(), hub.info.path, hub.serial};
  }

  // With mutex_ held.
  void Start(const FoundHub& hub, const PluggedHub& plugged) {
    Reporter& reporter = setup_.progress ? *setup_.progress : *quietReporter_;
    const int index = reporter.AddHub(plugged.port, plugged.path, plugged.serial);
    auto view = std::make_shared<device::PortBus>(setup_.bus, hub.info.location, hub.info.path);
    Worker worker;
    worker.thread = std::thread([this, view, plugged, index, &reporter, ended = worker.ended] {
      const Clock::time_point start = Clock::now();
      HubSession session(view, setup_.image, reporter, index, setup_.locks,
                         setup_.sleep ? setup_.sleep->Share() : nullptr);
      const HubOutcome outcome = setup_.updateOne ? setup_.updateOne(session, plugged)
                                                  : session.Update(setup_.timeout, setup_.skip);
      End(plugged, outcome, Clock::now() - start, view.get());
      ended->store(true);
    });
    workers_.push_back(std::move(worker));
  }

  // Joins the sessions that ended, or all of them.
  void Reap(bool all) {
    std::vector<Worker> ending;
    {
      std::lock_guard lock(mutex_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || it->ended->load()) {
          ending.push_back(std::move(*it));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Worker& worker : ending) worker.thread.join();
  }

  // A hub's run ended: counted, told, logged. `view`: its port, when a session ran there.
  void End(const PluggedHub& hub, const HubOutcome& outcome, Clock::duration took,
           device::PortBus* view) {
    // Where the hub is now, looked at before the outcome is told: a hub unplugged after this
    // is seen gone by the next look at the bus.
    std::string pathNow;
    if (view) {
      const std::vector<platform::HidInterfaceInfo> now = view->Enumerate();
      if (!now.empty()) pathNow = now.front().path;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    const std::string line = StationLogLine(std::chrono::system_clock::now(), hub, outcome, ms);

    std::lock_guard lock(mutex_);
    if (view) {
      if (pathNow.empty()) {
        ports_.erase(hub.port);
      } else {
        ports_[hub.port] = Port{State::Done, pathNow, Clock::now()};
      }
    }
    counts_.Add(outcome.result);
    // Stopping the station is how it ends: the hubs it leaves alone then are no failure.
    if (outcome.result != Result::Interrupted) {
      worstExit_ = std::max(worstExit_, outcome.exitCode());
    }
    if (setup_.out) {
      if (setup_.json) {
        *setup_.out << line.substr(0, line.size() - 1) << ",\"event\":\"station-hub\","
                    << CountsJson() << "}\n";
      } else {
        std::string text = hub.port;
        if (!hub.serial.empty()) text += " (serial " + hub.serial + ")";
        text += ": " + std::string(outcome.word());
        if (outcome.exitCode() == kExitOk) text += ", " + VersionChange(outcome);
        if (!outcome.message.empty()) text += ": " + outcome.message;
        text += " (" + std::to_string(ms.count()) + " ms)  [" + CountsText() + "]";
        if (Rows()) {
          // Above the rows, which the hub has left; the counts below them follow.
          setup_.progress->Above(*setup_.out, text);
          setup_.progress->SetCounts(RowsCounts());
        } else {
          *setup_.out << text << '\n';
        }
      }
      setup_.out->flush();
    }
    if (!setup_.metricsFile.empty()) {
      lastHub_ = std::chrono::system_clock::now();
      // A monitoring system that misses a count is no reason to stop the line: told once, and
      // tried again after the next hub.
      const std::string error = WriteMetrics();
      if (!error.empty() && !metricsLost_ && setup_.err) {
        *setup_.err << "quibexupdateap-cli: cannot write the metrics " << setup_.metricsFile << ": "
                    << error << '\n';
        setup_.err->flush();
      }
      metricsLost_ = metricsLost_ || !error.empty();
    }
    if (log_.IsOpen() && !logBroken_.load()) {
      std::string error;
      if (!log_.WriteLine(line, error)) {
        // No hub may go unrecorded: no new hub is taken once the log cannot be written.
        logBroken_.store(true);
        if (setup_.err) {
          *setup_.err << "quibexupdateap-cli: cannot write the log " << setup_.logFile << ": "
                      << error << "; the station takes no more hubs\n";
          setup_.err->flush();
        }
      }
    }
  }

  // With mutex_ held, or before any session runs. The reason when it cannot.
  std::string WriteMetrics() {
    return ReplaceFile(setup_.metricsFile, StationMetrics(counts_, started_, lastHub_));
  }

  // The hubs at work are shown in rows on a terminal (a reporter with bars).
  bool Rows() const {
    return setup_.progress && setup_.progress->mode() == Reporter::Mode::Bars && !setup_.json;
  }
  // With mutex_ held, or before any session runs.
  std::string RowsCounts() const { return "station: " + CountsText(); }

  // With mutex_ held: how many were updated and failed, then every other result met so far.
  std::string CountsText() const {
    std::string text;
    for (const ResultRow& row : Results()) {
      if (!IsHubResult(row.result)) break;
      const bool always = row.result == Result::Updated || row.result == Result::Failed;
      if (!always && counts_[row.result] == 0) continue;
      text += (text.empty() ? "" : ", ") + std::to_string(counts_[row.result]) + " " + row.word;
    }
    return text;
  }
  std::string CountsJson() const {
    std::string json;
    for (const ResultRow& row : Results()) {
      if (!IsHubResult(row.result)) break;
      json += (json.empty() ? "\"" : ",\"") + std::string(row.word) +
              "\":" + std::to_string(counts_[row.result]);
    }
    return "\"counts\":{" + json + "}";
  }

  const StationSetup& setup_;
  std::ostringstream nowhere_;
  std::unique_ptr<Reporter> quietReporter_;
  platform::AppendLog log_;
  std::atomic<bool> logBroken_{false};
  std::mutex mutex_;
  std::map<std::string, Port> ports_;
  std::vector<Worker> workers_;
  StationCounts counts_;
  int worstExit_ = kExitOk;  // the highest exit code of a hub that was not left at the stop
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::optional<std::chrono::system_clock::time_point> lastHub_;
  bool metricsLost_ = false;  // a replacement failed after the start
};

}  // namespace

std::string StationLogLine(std::chrono::system_clock::time_point time, const PluggedHub& hub,
                           const HubOutcome& outcome, std::chrono::milliseconds duration) {
  return "{\"time\":" + JsonString(IsoUtc(time)) + ",\"port\":" + JsonString(hub.port) +
         ",\"path\":" + JsonString(hub.path) + ",\"serial\":" + JsonOrNull(hub.serial) + "," +
         OutcomeJsonFields(outcome) + ",\"durationMs\":" + std::to_string(duration.count()) + "}";
}

std::string StationMetrics(const StationCounts& counts,
                           std::chrono::system_clock::time_point started,
                           std::optional<std::chrono::system_clock::time_point> lastHub) {
  const auto seconds = [](std::chrono::system_clock::time_point time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  std::chrono::duration<double>(time.time_since_epoch()).count());
    return std::string(text);
  };
  std::string text =
      "# HELP quibexupdateap_station_hubs_total Hubs the station has ended since it started, by "
      "result.\n"
      "# TYPE quibexupdateap_station_hubs_total counter\n";
  for (const ResultRow& row : Results()) {
    if (!IsHubResult(row.result)) break;
    text += std::string("quibexupdateap_station_hubs_total{result=\"") + row.word + "\"} " +
            std::to_string(counts[row.result]) + "\n";
  }
  text +=
      "# HELP quibexupdateap_station_start_time_seconds When the station started, in Unix "
      "time.\n"
      "# TYPE quibexupdateap_station_start_time_seconds gauge\n"
      "quibexupdateap_station_start_time_seconds " +
      seconds(started) +
      "\n"
      "# HELP quibexupdateap_station_last_hub_time_seconds When the last hub ended, in Unix time; "
      "0 before the first.\n"
      "# TYPE quibexupdateap_station_last_hub_time_seconds gauge\n"
      "quibexupdateap_station_last_hub_time_seconds " +
      (lastHub ? seconds(*lastHub) : std::string("0")) + "\n";
  return text;
}

int RunStation(const StationSetup& setup, StationCounts* counts) {
  return Station(setup).Run(counts);
}

}  // namespace qx::cli
