// quibexupdateap-cli in-process on simulated hubs, with the engine's pauses scaled: what each
// command prints, and the exit code of every way an update can end.
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/interrupt.hpp"
#include "cli/sha256.hpp"
#include "cli/sim_lab.hpp"
#include "device/reports.hpp"
#include "res/firmware.hpp"
#include "support/engine_harness.hpp"

namespace qx::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
  std::shared_ptr<SimLab> lab;
  Clock::duration took{};
};

Result RunArgs(std::vector<std::string> args) {
  std::ostringstream out, err;
  CliEnvironment env;
  env.version = "9.8.7";
  Result result;
  env.onSimulation = [&](std::shared_ptr<SimLab> lab) { result.lab = std::move(lab); };
  const Clock::time_point start = Clock::now();
  result.code = RunCli(args, CliIo{out, err, false}, env);
  result.took = Clock::now() - start;
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::string Describe(const Result& result) {
  return "exit " + std::to_string(result.code) + "\nstdout:\n" + result.out + "stderr:\n" +
         result.err;
}

// The image as the hub's flash holds it from 0x3000, as long as the embedded image.
std::vector<uint8_t> Written(sim::SimHub& hub) {
  const std::vector<uint8_t> flash = hub.Flash();
  const size_t size = res::EmbeddedFirmwareImage().size();
  return {flash.begin() + sim::SimHub::FLASH_IMAGE_BASE,
          flash.begin() + sim::SimHub::FLASH_IMAGE_BASE + size};
}

std::vector<uint8_t> Embedded() {
  const auto image = res::EmbeddedFirmwareImage();
  return {image.begin(), image.end()};
}

// One JSON object of strings, integers and null, flat, as the program writes them; fails the
// test on anything else. Values keep their JSON spelling but strings lose their quotes.
std::map<std::string, std::string> ParseJsonLine(const std::string& line) {
  std::map<std::string, std::string> object;
  size_t at = 0;
  const auto fail = [&](const char* what) {
    ADD_FAILURE() << what << " at " << at << " in: " << line;
    return std::map<std::string, std::string>{};
  };
  const auto string = [&](std::string& text) {
    if (at >= line.size() || line[at] != '"') return false;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\') {
        if (++at >= line.size()) return false;
        const char escaped = line[at];
        if (escaped == 'u') {
          at += 4;
          text += '?';
          continue;
        }
        text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
      } else {
        text += line[at];
      }
    }
    return at++ < line.size();
  };
  if (line.empty() || line[at++] != '{') return fail("no object");
  while (at < line.size() && line[at] != '}') {
    std::string key, value;
    if (!string(key) || at >= line.size() || line[at++] != ':') return fail("bad key");
    if (line[at] == '"') {
      if (!string(value)) return fail("bad string");
    } else {
      const size_t end = line.find_first_of(",}", at);
      if (end == std::string::npos) return fail("unterminated value");
      value = line.substr(at, end - at);
      if (value != "null" && value.find_first_not_of("-0123456789") != std::string::npos) {
        return fail("bad value");
      }
      at = end;
    }
    if (object.count(key)) return fail("duplicate key");
    object[key] = value;
    if (at < line.size() && line[at] == ',') ++at;
  }
  if (at + 1 != line.size()) return fail("text after the object");
  return object;
}

std::vector<std::map<std::string, std::string>> JsonLines(const std::string& out) {
  std::vector<std::map<std::string, std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(ParseJsonLine(line));
  return lines;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { ClearInterrupt(); }
  void TearDown() override { ClearInterrupt(); }

  test::ScaledPauses pauses;
};

TEST_F(Cli, VersionNamesTheProgramAndTheEmbeddedImage) {
  const Result result = RunArgs({"version"});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  EXPECT_NE(result.out.find("9.8.7"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(std::to_string(res::EmbeddedFirmwareImage().size()) + " bytes"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(Sha256Hex(res::EmbeddedFirmwareImage())), std::string::npos)
      << result.out;
}

TEST_F(Cli, UsageErrorsExit2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"update", "--port"},
      {"update", "--port", "1-2", "--all"},
      {"update", "--path", "a", "--port", "b"},
      {"update", "--wait", "soon"},
      {"update", "--timeout", "0"},
      {"update", "--bogus"},
      {"list", "--all"},
      {"update", "--simulate", "0"},
      {"update", "--simulate", "2", "--sim-fault", "refuse:3"},
      {"update", "--simulate", "1", "--sim-fault", "explode"},
      {"update", "--sim-report-ms", "1"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const std::string& arg : args) joined += arg + " ";
    const Result result = RunArgs(args);
    EXPECT_EQ(result.code, kExitUsage) << joined << "\n" << Describe(result);
    EXPECT_NE(result.err.find("help"), std::string::npos) << joined << "\n" << Describe(result);
    EXPECT_EQ(result.lab, nullptr) << joined << ": a usage error touches no hub";
  }
}

TEST_F(Cli, ListShowsEveryHubAndWhyOneCannotBeOpened) {
  const Result result = RunArgs({"list", "--simulate", "3", "--sim-fault", "locked:2"});
  EXPECT_EQ(result.code, kExitUnopenable) << Describe(result);
  std::istringstream table(result.out);
  std::vector<std::string> rows;
  for (std::string row; std::getline(table, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 4u) << result.out;
  EXPECT_EQ(rows[0].rfind("PORT", 0), 0u) << rows[0];
  for (int k : {1, 3}) {
    const std::string& row = rows[k];
    EXPECT_EQ(row.rfind("sim-port:" + std::to_string(k), 0), 0u) << row;
    EXPECT_NE(row.find("sim:" + std::to_string(k)), std::string::npos) << row;
    EXPECT_NE(row.find("normal"), std::string::npos) << row;
    EXPECT_NE(row.find("V01.1"), std::string::npos) << row;
  }
  EXPECT_NE(rows[2].find("cannot be opened"), std::string::npos) << rows[2];
#ifdef _WIN32
  EXPECT_NE(rows[2].find("another program"), std::string::npos) << rows[2];
#else
  EXPECT_NE(rows[2].find("udev rule"), std::string::npos) << rows[2];
#endif
}

TEST_F(Cli, ListTellsAHubInProgrammingModeAndOneThatDoesNotAnswer) {
  std::ostringstream out, err;
  CliEnvironment env;
  env.onSimulation = [](std::shared_ptr<SimLab> lab) {
    lab->hub(1).SetMode(device::MODE_PROGRAMMING);
    lab->hub(2).SetSilent(true);
  };
  const int code =
      RunCli(std::vector<std::string>{"list", "--json", "--simulate", "2", "--timeout", "0.3"},
             CliIo{out, err, false}, env);
  EXPECT_EQ(code, kExitSilent) << out.str() << err.str();
  const auto lines = JsonLines(out.str());
  ASSERT_EQ(lines.size(), 2u) << out.str();
  EXPECT_EQ(lines[0].at("mode"), "programming");
  EXPECT_EQ(lines[1].at("mode"), "");
  EXPECT_EQ(lines[1].at("version"), "");
}

TEST_F(Cli, UpdateWritesTheImageAndExits0) {
  const Result result = RunArgs({"update", "--simulate", "1"});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  sim::SimHub& hub = result.lab->hub(1);
  EXPECT_EQ(Written(hub), Embedded());
  EXPECT_EQ(hub.Mode(), device::MODE_NORMAL) << "success while the hub is in programming mode";
  EXPECT_NE(result.out.find("sim-port:1: updated, V01.1 -> V01.2"), std::string::npos)
      << Describe(result);
  // Without a terminal: one line per tenth of the image, every tenth, though the bar that the
  // lines follow may skip positions.
  for (int tenth = 0; tenth <= 100; tenth += 10) {
    const std::string line = ": " + std::to_string(tenth) + "%\n";
    EXPECT_NE(result.err.find(line), std::string::npos) << line << result.err;
  }
}

// On a terminal each hub has one bar on stderr, redrawn in place; the summary stays on stdout.
TEST_F(Cli, TerminalShowsABarPerHub) {
  std::ostringstream out, err;
  const int code = RunCli(std::vector<std::string>{"update", "--all", "--simulate", "2"},
                          CliIo{out, err, true}, CliEnvironment{});
  ASSERT_EQ(code, kExitOk) << out.str() << err.str();
  const std::string bars = err.str();
  EXPECT_NE(bars.find("\x1b[2A"), std::string::npos) << "never went back up over both bars";
  for (const char* hub : {"sim-port:1  [", "sim-port:2  ["}) {
    EXPECT_NE(bars.find(std::string(hub) + std::string(30, '#') + "] 100%  updated"),
              std::string::npos)
        << hub;
  }
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("2 of 2 hubs updated"), std::string::npos) << out.str();
}

// A hub left in programming mode (a refused or interrupted update) is written again directly.
TEST_F(Cli, UpdateResumesAHubLeftInProgrammingMode) {
  std::ostringstream out, err;
  CliEnvironment env;
  std::shared_ptr<SimLab> lab;
  env.onSimulation = [&](std::shared_ptr<SimLab> made) {
    lab = made;
    lab->hub(1).SetMode(device::MODE_PROGRAMMING);
  };
  const int code =
      RunCli(std::vector<std::string>{"update", "--simulate", "1"}, CliIo{out, err, false}, env);
  ASSERT_EQ(code, kExitOk) << out.str() << err.str();
  EXPECT_EQ(Written(lab->hub(1)), Embedded());
  EXPECT_EQ(lab->hub(1).Mode(), device::MODE_NORMAL);
}

TEST_F(Cli, RefusedImageExits1WithTheReason) {
  const Result result = RunArgs({"update", "--simulate", "1", "--sim-fault", "refuse"});
  EXPECT_EQ(result.code, kExitFailed) << Describe(result);
  EXPECT_NE(result.out.find("refused: the hub did not take the image"), std::string::npos)
      << Describe(result);
}

TEST_F(Cli, NoHubExits3AfterTheWait) {
  // No --simulate and no system bus: nothing is attached.
  Result result = RunArgs({"update", "--wait", "0.3"});
  EXPECT_EQ(result.code, kExitNoHub) << Describe(result);
  EXPECT_GE(result.took, 300ms);
  EXPECT_NE(result.err.find("no hub found"), std::string::npos) << Describe(result);

  result = RunArgs({"update", "--simulate", "1", "--port", "sim-port:9", "--wait", "0.1"});
  EXPECT_EQ(result.code, kExitNoHub) << Describe(result);
  EXPECT_NE(result.err.find("sim-port:9"), std::string::npos) << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
}

TEST_F(Cli, HubThatCannotBeOpenedExits4NamingTheFix) {
  const Result result = RunArgs({"update", "--simulate", "1", "--sim-fault", "locked"});
  EXPECT_EQ(result.code, kExitUnopenable) << Describe(result);
#ifdef _WIN32
  EXPECT_NE(result.out.find("another program holds"), std::string::npos) << Describe(result);
#else
  EXPECT_NE(result.out.find("udev rule"), std::string::npos) << Describe(result);
#endif
}

TEST_F(Cli, SilentHubExits5OnceTheTimeoutPassed) {
  const Result result =
      RunArgs({"update", "--simulate", "1", "--sim-fault", "silent", "--timeout", "0.5"});
  EXPECT_EQ(result.code, kExitSilent) << Describe(result);
  EXPECT_GE(result.took, 500ms);
  EXPECT_LT(result.took, 10s);
  EXPECT_NE(result.out.find("did not answer within 0.5 s"), std::string::npos) << Describe(result);
}

// The engine's own bound on a hub that stopped answering mid-update ends in Failed; the
// program tells it from a refusal.
TEST_F(Cli, HubSilentAfterTheWriteExits5) {
  const Result result = RunArgs({"update", "--simulate", "1", "--sim-fault", "silent-after-write"});
  EXPECT_EQ(result.code, kExitSilent) << Describe(result);
  EXPECT_NE(result.out.find("silent: the hub stopped answering during the update"),
            std::string::npos)
      << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().programmingsCompleted, 0u);
}

TEST_F(Cli, InvalidImagesExit2) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("qx-cli-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const auto file = [&](const std::string& name, size_t size) {
    std::ofstream(dir / name, std::ios::binary) << std::string(size, '\x5A');
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {file("empty.bin", 0), "is empty"},
      {file("large.bin", device::MAX_IMAGE_BYTES + 1), "16-bit address space"},
      {(dir / "missing.bin").string(), "cannot read"},
      {dir.string(), "cannot read"},
  };
  for (const Case& c : cases) {
    const Result result = RunArgs({"update", "--simulate", "1", "--image", c.path});
    EXPECT_EQ(result.code, kExitUsage) << c.path << "\n" << Describe(result);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.path << "\n" << Describe(result);
    EXPECT_EQ(result.lab, nullptr) << "no hub is touched with an invalid image";
  }
  // The largest image that fits is taken, as the embedded one would be.
  const std::string largest = file("largest.bin", device::MAX_IMAGE_BYTES);
  EXPECT_EQ(RunArgs({"version", "--image", largest}).code, kExitOk);
  std::filesystem::remove_all(dir);
}

TEST_F(Cli, ImageFromAFileIsWrittenByteForByte) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "qx-cli-image.bin";
  std::string image(1000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
  std::ofstream(path, std::ios::binary) << image;
  const Result result = RunArgs({"update", "--simulate", "1", "--image", path.string()});
  std::filesystem::remove(path);
  // The simulated hub expects the image it was given: the flash check passes on this one.
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  const std::vector<uint8_t> flash = result.lab->hub(1).Flash();
  EXPECT_EQ(std::string(flash.begin() + 0x3000, flash.begin() + 0x3000 + 1000), image);
}

TEST_F(Cli, JsonLinesParseAndEndInOneOutcomePerHub) {
  const Result result =
      RunArgs({"update", "--all", "--json", "--simulate", "3", "--sim-fault", "refuse:2"});
  EXPECT_EQ(result.code, kExitFailed) << Describe(result);
  const auto lines = JsonLines(result.out);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<std::map<std::string, std::string>>> byHub;
  for (const auto& line : lines) byHub[line.at("hub")].push_back(line);
  ASSERT_EQ(byHub.size(), 3u) << result.out;
  for (auto& [hub, events] : byHub) {
    int outcomes = 0;
    for (const auto& event : events) outcomes += event.at("event") == "outcome";
    EXPECT_EQ(outcomes, 1) << hub;
    const auto& last = events.back();
    ASSERT_EQ(last.at("event"), "outcome") << hub;
    const bool refused = hub == "sim-port:2";
    EXPECT_EQ(last.at("result"), refused ? "refused" : "updated") << hub;
    EXPECT_EQ(last.at("exit"), refused ? "1" : "0") << hub;
    if (!refused) {
      EXPECT_EQ(last.at("version"), "V01.2") << hub;
    }
    bool sawProgress = false;
    for (const auto& event : events) sawProgress |= event.at("event") == "progress";
    EXPECT_TRUE(sawProgress) << hub;
  }
  EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST_F(Cli, JsonOutcomeWithoutAHub) {
  const Result result = RunArgs({"update", "--json"});
  EXPECT_EQ(result.code, kExitNoHub);
  const auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 1u) << result.out;
  EXPECT_EQ(lines[0].at("event"), "outcome");
  EXPECT_EQ(lines[0].at("hub"), "null");
  EXPECT_EQ(lines[0].at("exit"), "3");
}

// One refusing hub among four does not stop the others, and the summary names it.
TEST_F(Cli, AllUpdatesEveryHubInParallelAndNamesTheOneThatFailed) {
  const Result result = RunArgs({"update", "--all", "--simulate", "4", "--sim-fault", "refuse:3"});
  EXPECT_EQ(result.code, kExitFailed) << Describe(result);
  for (int k : {1, 2, 4}) {
    EXPECT_EQ(Written(result.lab->hub(k)), Embedded()) << "hub " << k;
    EXPECT_EQ(result.lab->hub(k).Record().programmingsCompleted, 1u) << "hub " << k;
  }
  EXPECT_EQ(result.lab->hub(3).Record().programmingsCompleted, 0u);
  EXPECT_NE(result.out.find("3 of 4 hubs updated; not updated: sim-port:3 (refused)"),
            std::string::npos)
      << Describe(result);
}

// Every hub of a run writes into its own flash only: the engines' views of the bus do not mix.
TEST_F(Cli, PortSelectsOneHubAmongSeveral) {
  const Result result = RunArgs({"update", "--simulate", "3", "--port", "sim-port:2"});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
  EXPECT_EQ(result.lab->hub(3).Record().Count(device::OP_WRITE_BLOCK), 0u);
  EXPECT_EQ(Written(result.lab->hub(2)), Embedded());
}

TEST_F(Cli, HubBackUnderANewPathIsFollowedByItsPort) {
  const Result result = RunArgs({"update", "--json", "--simulate", "2", "--port", "sim-port:1",
                                 "--sim-fault", "replug-new-path:1"});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  sim::SimHub& hub = result.lab->hub(1);
  EXPECT_GE(hub.Record().attachments, 3u) << "entering and leaving programming mode replug it";
  EXPECT_NE(hub.Path(), "sim:1");
  EXPECT_EQ(Written(hub), Embedded());
  EXPECT_EQ(result.lab->hub(2).Record().Count(device::OP_SET_MODE), 0u)
      << "the hub on the other port was never asked to change its mode";
  const auto lines = JsonLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at("path"), hub.Path()) << "the outcome names the hub's path now";
}

TEST_F(Cli, InterruptBeforeTheUpdateRequestExits130AndWritesNothing) {
  RequestInterrupt();
  const Result result = RunArgs({"update", "--simulate", "1"});
  EXPECT_EQ(result.code, kExitInterrupted) << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_SET_MODE), 0u);
}

// Ctrl-C while blocks are written: the program says it stops once the write has ended, lets the
// hub finish and exits with the update's own code. The interrupt comes the way the signal
// handler brings it.
TEST_F(Cli, InterruptWhileWritingFinishesTheUpdate) {
  std::promise<std::shared_ptr<SimLab>> labReady;
  std::ostringstream out, err;
  CliEnvironment env;
  env.onSimulation = [&](std::shared_ptr<SimLab> lab) { labReady.set_value(lab); };
  auto run = std::async(std::launch::async, [&] {
    return RunCli(std::vector<std::string>{"update", "--simulate", "1", "--sim-report-ms", "1"},
                  CliIo{out, err, false}, env);
  });
  auto labFuture = labReady.get_future();
  ASSERT_EQ(labFuture.wait_for(10s), std::future_status::ready);
  std::shared_ptr<SimLab> lab = labFuture.get();
  ASSERT_TRUE(
      lab->hub(1).WaitUntil([](const sim::HubRecord& r) { return r.blocksStored >= 20; }, 10s))
      << "the write never got going";
  RequestInterrupt();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the program never ended";
  EXPECT_EQ(run.get(), kExitOk) << out.str() << err.str();
  EXPECT_EQ(Written(lab->hub(1)), Embedded());
  EXPECT_EQ(lab->hub(1).Mode(), device::MODE_NORMAL);
  EXPECT_NE(err.str().find("stopping once the write has ended"), std::string::npos) << err.str();
}

#ifndef _WIN32
TEST_F(Cli, SigintRaisesTheInterruptInsteadOfEndingTheProcess) {
  struct sigaction previous {};
  sigaction(SIGINT, nullptr, &previous);
  InstallInterruptHandlers();
  ASSERT_FALSE(InterruptRequested());
  std::raise(SIGINT);
  EXPECT_TRUE(InterruptRequested());
  sigaction(SIGINT, &previous, nullptr);
}
#endif

}  // namespace
}  // namespace qx::cli
