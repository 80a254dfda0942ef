// The station in-process on a simulated bus whose hubs are plugged in one after another: one
// line per hub with the running counts, one log line per hub, each hub written once per plug,
// and Ctrl-C that ends it between hubs but lets a hub being written finish.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "cli/sim_lab.hpp"
#include "device/reports.hpp"
#include "res/firmware.hpp"
#include "support/engine_harness.hpp"

namespace qx::cli {
namespace {

using namespace std::chrono_literals;

// An output stream that session threads may write to while the test waits for a line.
class LineSink : public std::streambuf {
 public:
  // Waits until `until` holds for the text written so far; false after `bound`.
  bool WaitFor(const std::function<bool(const std::string&)>& until, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return until(text_); });
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      std::lock_guard lock(mutex_);
      text_.append(s, static_cast<std::size_t>(n));
    }
    cv_.notify_all();
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_;
};

std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) {
    ++count;
  }
  return count;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of "key" in a flat JSON line as it is spelled there (strings keep their quotes).
std::string Field(const std::string& line, const std::string& key) {
  const std::string head = "\"" + key + "\":";
  const std::size_t at = line.find(head);
  if (at == std::string::npos) return "<missing>";
  const std::size_t start = at + head.size();
  if (line[start] == '"') return line.substr(start, line.find('"', start + 1) - start + 1);
  return line.substr(start, line.find_first_of(",}", start) - start);
}

std::vector<uint8_t> Written(sim::SimHub& hub) {
  const std::vector<uint8_t> flash = hub.Flash();
  const std::size_t size = res::EmbeddedFirmwareImage().size();
  return {flash.begin() + sim::SimHub::FLASH_IMAGE_BASE,
          flash.begin() + sim::SimHub::FLASH_IMAGE_BASE + size};
}

std::vector<uint8_t> Embedded() {
  const auto image = res::EmbeddedFirmwareImage();
  return {image.begin(), image.end()};
}

// One station run on its own thread.
class StationRun {
 public:
  // `terminal`: stderr is an 80-by-24 terminal.
  StationRun(std::vector<std::string> args,
             std::function<void(const std::shared_ptr<SimLab>&)> prepare = nullptr,
             bool terminal = false)
      : args_(std::move(args)) {
    if (terminal) {
      io_.errIsTerminal = true;
      io_.terminalSize = [] { return TerminalSize{80, 24}; };
    }
    env_.onSimulation = [this, prepare](std::shared_ptr<SimLab> made) {
      if (prepare) prepare(made);
      labReady_.set_value(std::move(made));
    };
    run_ = std::async(std::launch::async, [this] { return RunCli(args_, io_, env_); });
    auto lab = labReady_.get_future();
    if (lab.wait_for(10s) == std::future_status::ready) lab_ = lab.get();
  }
  ~StationRun() {
    RequestInterrupt();
    if (run_.valid()) run_.wait();
  }

  SimLab& lab() { return *lab_; }
  LineSink out, err;
  bool WaitForLines(std::size_t hubLines, std::chrono::seconds bound) {
    return out.WaitFor(
        [&](const std::string& text) { return Count(text, "\"station-hub\"") >= hubLines; }, bound);
  }
  // Interrupts and waits for the end; -1 when it did not end.
  int Stop(std::chrono::seconds bound) {
    RequestInterrupt();
    return WaitForEnd(bound);
  }
  int WaitForEnd(std::chrono::seconds bound) {
    if (run_.wait_for(bound) != std::future_status::ready) return -1;
    return run_.get();
  }
  std::string Describe() { return "stdout:\n" + out.Text() + "stderr:\n" + err.Text(); }

 private:
  std::vector<std::string> args_;
  std::ostream outStream_{&out};
  std::ostream errStream_{&err};
  CliIo io_{outStream_, errStream_, false};
  CliEnvironment env_;
  std::promise<std::shared_ptr<SimLab>> labReady_;
  std::shared_ptr<SimLab> lab_;
  std::future<int> run_;
};

class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearInterrupt();
    log_ = std::filesystem::temp_directory_path() /
           ("qx-station-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    std::filesystem::remove(log_);
  }
  void TearDown() override {
    ClearInterrupt();
    std::filesystem::remove(log_);
  }
  std::vector<std::string> LogLines() {
    std::ifstream file(log_);
    std::stringstream text;
    text << file.rdbuf();
    return Lines(text.str());
  }

  test::ScaledPauses pauses;
  std::filesystem::path log_;
};

// "2026-12-18T10:48": the minute of `time` in UTC, as the station's log writes it.
std::string UtcMinute(std::time_t time) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", std::gmtime(&time));
  return text;
}

// Twenty hubs plugged in one after another, six of them with a fault: each gets one line and one
// log line with its outcome, the counts add up, and a hub left attached is not written again. A
// hub taken off and plugged in again is taken again, and left alone: it runs the image's version.
TEST_F(Station, UpdatesEachHubPluggedInOnceAndLogsIt) {
  const std::string startMinute = UtcMinute(std::time(nullptr));
  {
    std::ofstream earlier(log_);
    earlier << "{\"earlier\":true}\n";
  }
  std::shared_ptr<void> otherProgram;
  StationRun station({"station", "--json", "--simulate", "20", "--sim-plug-ms", "40", "--timeout",
                      "3", "--sim-fault", "silent:5", "--sim-fault", "refuse:9", "--sim-fault",
                      "locked:13", "--sim-fault", "replug-new-path:20", "--log", log_.string()},
                     [&](const std::shared_ptr<SimLab>& lab) {
                       lab->hub(7).RemoveAt(sim::HubStep::Block,
                                            10);  // unplugged in the middle of the write
                       otherProgram = lab->locks()->Take("sim-port:17").held;
                     });
  ASSERT_TRUE(station.WaitForLines(20, 120s)) << station.Describe();
  ASSERT_NE(otherProgram, nullptr);

  // Every hub has had its run; a station that took a hub again would be writing to it by now:
  // hub 1 unplugged and plugged in again is the next to be told.
  station.lab().hub(1).Remove();
  station.lab().hub(1).Reattach(true);
  ASSERT_TRUE(station.WaitForLines(21, 60s)) << station.Describe();
  // The highest of the hubs' codes, as update gives it: the busy hub's.
  EXPECT_EQ(station.Stop(60s), kExitBusy) << station.Describe();

  const std::map<std::string, std::string> expected = {
      {"sim-port:5", "\"silent\""},  {"sim-port:7", "\"failed\"|\"silent\""},
      {"sim-port:9", "\"refused\""}, {"sim-port:13", "\"unopenable\""},
      {"sim-port:17", "\"busy\""},
  };
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 22u) << station.Describe();
  EXPECT_EQ(log[0], "{\"earlier\":true}");  // appended to, not replaced
  std::map<std::string, int> linesPerPort;
  const std::regex time("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"");
  const std::string endMinute = UtcMinute(std::time(nullptr));
  for (std::size_t i = 1; i < log.size(); ++i) {
    const std::string& line = log[i];
    SCOPED_TRACE(line);
    const std::string port = Field(line, "port");
    ASSERT_GE(port.size(), 2u);
    const std::string bare = port.substr(1, port.size() - 2);
    ++linesPerPort[bare];
    EXPECT_TRUE(std::regex_match(Field(line, "time"), time));
    // The time of the run, in UTC as the C library tells it.
    EXPECT_GE(Field(line, "time").substr(1, 16), startMinute);
    EXPECT_LE(Field(line, "time").substr(1, 16), endMinute);
    char serial[16];
    std::snprintf(serial, sizeof serial, "\"QXSIM%04d\"", std::stoi(bare.substr(9)));
    EXPECT_EQ(Field(line, "serial"), serial);
    EXPECT_NE(Field(line, "durationMs").find_first_not_of("0123456789"), 0u);
    EXPECT_EQ(Field(line, "durationMs").find_first_not_of("0123456789"), std::string::npos);
    const auto fault = expected.find(bare);
    if (fault == expected.end()) {
      // Hub 1 took the image already on its first plug.
      const bool again = bare == "sim-port:1" && linesPerPort[bare] == 2;
      EXPECT_EQ(Field(line, "result"), again ? "\"up-to-date\"" : "\"updated\"");
      EXPECT_EQ(Field(line, "versionBefore"), again ? "\"V01.2\"" : "\"V01.1\"");
      EXPECT_EQ(Field(line, "versionAfter"), "\"V01.2\"");
    } else {
      EXPECT_TRUE(std::regex_match(Field(line, "result"), std::regex(fault->second)));
    }
  }
  EXPECT_EQ(linesPerPort.size(), 20u);
  EXPECT_EQ(linesPerPort["sim-port:1"], 2);

  // Written once per plug: hub 20 came back in the middle of its own update and stayed, and hub 1
  // plugged in again was left alone.
  for (int k = 1; k <= 20; ++k) {
    const sim::HubRecord record = station.lab().hub(k).Record();
    const bool fails = k == 5 || k == 7 || k == 9 || k == 13 || k == 17;
    EXPECT_EQ(record.programmingsCompleted, fails ? 0u : 1u) << "hub " << k;
    if (k == 13 || k == 17) {
      EXPECT_EQ(record.Count(device::OP_SET_MODE), 0u) << "hub " << k;
    }
    if (!fails) {
      EXPECT_EQ(Written(station.lab().hub(k)), Embedded()) << "hub " << k;
    }
  }

  // The running count on every hub's line, and the end's.
  const std::vector<std::string> out = Lines(station.out.Text());
  ASSERT_EQ(out.size(), 22u) << station.Describe();
  // Counted by result, each word meaning what it means in the log and under update.
  EXPECT_EQ(Field(out[20], "updated"), "15");
  EXPECT_EQ(Field(out[20], "up-to-date"), "1");
  EXPECT_EQ(Field(out[20], "refused"), "1");
  EXPECT_EQ(Field(out[20], "unopenable"), "1");
  EXPECT_EQ(Field(out[20], "busy"), "1");
  EXPECT_EQ(std::stoi(Field(out[20], "failed")) + std::stoi(Field(out[20], "silent")), 2);
  EXPECT_EQ(Field(out.back(), "event"), "\"station-end\"");
  EXPECT_EQ(Field(out.back(), "updated"), "15");
}

// Ctrl-C while a hub is being written and no other is plugged in: the station finishes the
// write, logs it and ends without waiting for more.
TEST_F(Station, InterruptFinishesTheHubBeingWrittenAndEnds) {
  StationRun station(
      {"station", "--simulate", "1", "--sim-report-ms", "1", "--log", log_.string()});
  ASSERT_TRUE(station.lab().hub(1).WaitUntil(
      [](const sim::HubRecord& r) { return r.blocksStored >= 20; }, 30s))
      << "the write never got going\n"
      << station.Describe();
  const int code = station.Stop(60s);
  ASSERT_NE(code, -1) << "the station never ended\n" << station.Describe();
  EXPECT_EQ(code, kExitOk) << station.Describe();
  EXPECT_EQ(Written(station.lab().hub(1)), Embedded());
  EXPECT_EQ(station.lab().hub(1).Mode(), device::MODE_NORMAL);
  EXPECT_NE(station.err.Text().find("stopping once the write has ended"), std::string::npos)
      << station.Describe();
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 1u) << station.Describe();
  EXPECT_EQ(Field(log[0], "result"), "\"updated\"");
  EXPECT_NE(station.out.Text().find("sim-port:1 (serial QXSIM0001): updated, V01.1 -> V01.2"),
            std::string::npos)
      << station.Describe();
  EXPECT_NE(station.out.Text().find("station stopped: 1 updated, 0 failed"), std::string::npos)
      << station.Describe();
}

// A log that cannot be opened ends the station before any hub is touched: a line station must
// not write hubs it cannot record.
TEST_F(Station, LogThatCannotBeOpenedExits2AndWritesNothing) {
  std::filesystem::create_directories(log_);
  StationRun station({"station", "--simulate", "1", "--log", log_.string()});
  const int code = station.Stop(30s);
  std::filesystem::remove(log_);
  EXPECT_EQ(code, kExitUsage) << station.Describe();
  EXPECT_NE(station.err.Text().find("cannot open the log"), std::string::npos)
      << station.Describe();
  EXPECT_EQ(station.lab().hub(1).Record().Count(device::OP_SET_MODE), 0u);
}

#ifndef _WIN32
// A log that fails while the station runs (a full disk) stops it from taking more hubs, on its
// own: a hub it could not record is the last one it writes.
TEST_F(Station, LogThatCannotBeWrittenStopsTheStation) {
  StationRun station({"station", "--simulate", "1", "--log", "/dev/full"});
  const int code = station.WaitForEnd(60s);
  ASSERT_NE(code, -1) << "the station went on\n" << station.Describe();
  EXPECT_EQ(code, kExitUsage) << station.Describe();
  EXPECT_NE(station.err.Text().find("cannot write the log /dev/full"), std::string::npos)
      << station.Describe();
  // The hub's line still reaches stdout.
  EXPECT_NE(station.out.Text().find("sim-port:1 (serial QXSIM0001): updated"), std::string::npos)
      << station.Describe();
  EXPECT_EQ(station.lab().hub(1).Record().programmingsCompleted, 1u);
}
#endif

// A monitoring system reads the counts from --metrics, replaced whole after each hub; a file that
// cannot be written is known before any hub is touched.
TEST_F(Station, MetricsFileHoldsTheCountsAfterEachHub) {
  const std::filesystem::path metrics = log_.string() + ".prom";
  {
    StationRun station({"station", "--json", "--simulate", "2", "--sim-fault", "refuse:2",
                        "--metrics", metrics.string()});
    ASSERT_TRUE(station.WaitForLines(2, 60s)) << station.Describe();
    EXPECT_EQ(station.Stop(60s), kExitFailed) << station.Describe();
  }
  std::ifstream file(metrics);
  std::stringstream text;
  text << file.rdbuf();
  file.close();
  // Every result has its series, those not met at 0.
  for (const char* line : {"quibexupdateap_station_hubs_total{result=\"updated\"} 1\n",
                           "quibexupdateap_station_hubs_total{result=\"refused\"} 1\n",
                           "quibexupdateap_station_hubs_total{result=\"failed\"} 0\n",
                           "quibexupdateap_station_hubs_total{result=\"busy\"} 0\n",
                           "# TYPE quibexupdateap_station_hubs_total counter\n"}) {
    EXPECT_NE(text.str().find(line), std::string::npos) << line << text.str();
  }
  EXPECT_EQ(text.str().find("quibexupdateap_station_last_hub_time_seconds 0\n"), std::string::npos)
      << text.str();
  EXPECT_FALSE(std::filesystem::exists(metrics.string() + ".new"));
  std::filesystem::remove(metrics);

  StationRun unwritable(
      {"station", "--simulate", "1", "--metrics", (log_ / "no-such-folder" / "x.prom").string()});
  EXPECT_EQ(unwritable.WaitForEnd(30s), kExitUsage) << unwritable.Describe();
  EXPECT_NE(unwritable.err.Text().find("cannot write the metrics"), std::string::npos)
      << unwritable.Describe();
  EXPECT_EQ(unwritable.lab().hub(1).Record().Count(device::OP_SET_MODE), 0u);
}

// On a terminal the operator sees each hub at work in a row of its own (port, serial, state, bar,
// time) with the counts below, and each hub's line above them as it ends; stdout holds the lines
// alone. A hub being written is no longer silent.
TEST_F(Station, OnATerminalEachHubAtWorkHasARowAndTheCountsFollow) {
  StationRun run({"station", "--simulate", "2"}, nullptr, /*terminal=*/true);
  ASSERT_TRUE(run.err.WaitFor(
      [](const std::string& text) {
        return text.find("sim-port:1") != std::string::npos &&
               text.find("writing") != std::string::npos;
      },
      30s))
      << run.Describe();
  ASSERT_TRUE(
      run.out.WaitFor([](const std::string& text) { return Count(text, ": updated, ") >= 2; }, 60s))
      << run.Describe();
  EXPECT_EQ(run.Stop(30s), kExitOk) << run.Describe();

  const std::string err = run.err.Text();
  // A row: the port, the bar, the percentage, the state and the seconds at work.
  bool row = false;
  for (const std::string& line : Lines(err)) {
    if (line.find("sim-port:") != std::string::npos && line.find("] ") != std::string::npos &&
        line.find("%  ") != std::string::npos && line.find(" s") != std::string::npos) {
      row = true;
    }
  }
  EXPECT_TRUE(row) << err;
  EXPECT_NE(err.find("station: 2 updated, 0 failed"), std::string::npos) << err;
  const std::string out = run.out.Text();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("station stopped: 2 updated, 0 failed"), std::string::npos) << out;
}

TEST(StationOptions, BelongTogether) {
  for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"update", "--log", "x.log"}, "--log belongs to station"},
           {{"update", "--metrics", "x.prom"}, "--metrics belongs to station"},
           {{"station", "--sim-plug-ms", "10"}, "--sim-plug-ms belongs to --simulate"},
           {{"station", "--simulate", "2", "--sim-plug-ms", "0"}, "--sim-plug-ms needs"},
           {{"station", "--port", "1-2"}, "belong to update"},
       }) {
    std::ostringstream out, err;
    EXPECT_EQ(RunCli(args, CliIo{out, err, false}, CliEnvironment{}), kExitUsage) << args[1];
    EXPECT_NE(err.str().find(error), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace qx::cli
