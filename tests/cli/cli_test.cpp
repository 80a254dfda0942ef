// quibexupdateap-cli in-process on simulated hubs, with the engine's pauses scaled: what each
// command prints, and the exit code of every way an update can end.
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/interrupt.hpp"
#include "cli/options.hpp"
#include "cli/session.hpp"
#include "cli/sha256.hpp"
#include "cli/sim_lab.hpp"
#include "device/reports.hpp"
#include "device/trace_bus.hpp"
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

// `arm` sets up the simulated hubs before the program looks at them.
Result RunArgs(std::vector<std::string> args, const std::function<void(SimLab&)>& arm = {}) {
  std::ostringstream out, err;
  CliEnvironment env;
  env.version = "9.8.7";
  Result result;
  env.onSimulation = [&](std::shared_ptr<SimLab> lab) {
    if (arm) arm(*lab);
    result.lab = std::move(lab);
  };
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
      {"update", "--simulate", "2", "--all", "--sim-fault", "refuse:3"},
      {"update", "--simulate", "1", "--sim-fault", "explode"},
      {"update", "--sim-report-ms", "1"},
      {"update", "--trace"},
      {"list", "update"},
      {"update", "fast"},
      {"update", "-V"},
      {"update", "--all=yes"},
      {"update", "--bogus=1"},
      {"update", "--port="},
      {"update", "-q", "-v"},
      {"update", "-vx"},
      {"update", "--serial"},
      {"update", "--serial", "QX1", "--port", "sim-port:1"},
      {"update", "--serial=QX1", "--all"},
      {"list", "--serial", "QX1"},
      {"list", "--reinstall"},
      {"update", "--reinstall=yes"},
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

// The spellings users know from other tools mean what they mean there.
TEST(CliOptions, ConventionalSpellings) {
  const struct {
    std::vector<std::string> args;
    Command command;
    int verbosity;
    std::optional<std::string> port;
  } cases[] = {
      {{"update", "--port=1-2"}, Command::Update, 0, "1-2"},
      {{"update", "--port", "1-2"}, Command::Update, 0, "1-2"},
      {{"update", "--port=a=b"}, Command::Update, 0, "a=b"},
      {{"-v", "update"}, Command::Update, 1, {}},
      {{"update", "-vv"}, Command::Update, 2, {}},
      {{"update", "-v", "--verbose", "-v"}, Command::Update, 3, {}},
      {{"update", "-q"}, Command::Update, -1, {}},
      {{"list", "--quiet"}, Command::List, -1, {}},
      {{"-V"}, Command::Version, 0, {}},
      {{"--version"}, Command::Version, 0, {}},
      {{"update", "-h"}, Command::Help, 0, {}},
  };
  for (const auto& c : cases) {
    const ParsedArgs parsed = ParseArgs(c.args);
    ASSERT_TRUE(parsed.options) << c.args.front() << " " << c.args.back() << ": " << parsed.error;
    EXPECT_EQ(parsed.options->command, c.command) << c.args.back();
    if (c.command == Command::Help) continue;
    EXPECT_EQ(parsed.options->verbosity, c.verbosity) << c.args.back();
    EXPECT_EQ(parsed.options->port, c.port) << c.args.back();
  }
  // A second command is named as such, not as an unknown option.
  EXPECT_NE(ParseArgs(std::vector<std::string>{"list", "update"}).error.find("one command"),
            std::string::npos);
  EXPECT_NE(ParseArgs(std::vector<std::string>{"update", "--all=1"}).error.find("takes no value"),
            std::string::npos);
}

#ifdef QX_SOURCE_DIR
// The manual page names every option the program takes, every exit code and every command in an
// example: an option added to the program and not to the page would go unseen.
TEST(CliManualPage, NamesEveryOptionExitCodeAndCommand) {
  std::ifstream file(QX_SOURCE_DIR "/packaging/quibexupdateap-cli.1");
  ASSERT_TRUE(file) << "packaging/quibexupdateap-cli.1";
  std::string page{std::istreambuf_iterator<char>(file), {}};
  // As the reader sees it: groff's escaped hyphens are hyphens.
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  const std::string usage = UsageText();
  std::set<std::string> options;
  for (std::size_t at = 0; (at = usage.find('-', at)) != std::string::npos;) {
    const std::size_t end = usage.find_first_not_of("-abcdefghijklmnopqrstuvwxyzV", at);
    const std::string word = usage.substr(at, end - at);
    if (word.size() > 1 && (at == 0 || usage[at - 1] == ' ' || usage[at - 1] == ',')) {
      options.insert(word);
    }
    at = end;
  }
  EXPECT_GE(options.size(), 16u);
  for (const std::string& option : options) {
    EXPECT_NE(page.find(option), std::string::npos) << option << " is not in the manual page";
  }
  const std::string exitStatus = page.substr(page.find(".SH EXIT STATUS"));
  for (int code : {kExitOk, kExitFailed, kExitUsage, kExitNoHub, kExitUnopenable, kExitSilent,
                   kExitBusy, kExitOutputLost, kExitReplayDeparted, kExitInterrupted}) {
    EXPECT_NE(exitStatus.find(".B " + std::to_string(code) + "\n"), std::string::npos) << code;
  }
  const std::string examples = page.substr(page.find(".SH EXAMPLES"));
  for (const char* command : {"list", "update", "version", "help"}) {
    EXPECT_NE(examples.find(std::string("quibexupdateap-cli ") + command), std::string::npos)
        << command;
  }
}

std::string ReadSource(const std::string& name) {
  std::ifstream file(std::string(QX_SOURCE_DIR "/") + name);
  EXPECT_TRUE(file) << name;
  std::string text{std::istreambuf_iterator<char>(file), {}};
  // As the reader sees it: groff's escaped hyphens are hyphens.
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// `text` from `from` up to `to` (or the end), "" without `from`.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every exit code a document's table gives, with the text that goes with it: a code is a line
// (after `prefix`) that starts with its number, and its text runs to the next code or `stop`.
std::map<int, std::string> ExitCodeTable(const std::string& section, const std::string& prefix,
                                         const std::string& after, const std::string& stop) {
  std::map<int, std::string> codes;
  std::istringstream lines(section);
  std::optional<int> current;
  for (std::string line; std::getline(lines, line);) {
    if (!stop.empty() && line.rfind(stop, 0) == 0) current.reset();
    if (line.rfind(prefix, 0) == 0) {
      std::size_t end = prefix.size();
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      if (end > prefix.size() && line.compare(end, after.size(), after) == 0) {
        current = std::stoi(line.substr(prefix.size(), end - prefix.size()));
        codes[*current] = line.substr(end);
        continue;
      }
    }
    if (current) codes[*current] += " " + line;
  }
  return codes;
}

// Every `--option` a text names.
std::set<std::string> LongOptionsIn(const std::string& text) {
  std::set<std::string> options;
  for (std::size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
    const bool starts =
        at == 0 || std::string(" `([|,\"'=").find(text[at - 1]) != std::string::npos;
    std::size_t end = at + 2;
    while (end < text.size() &&
           (std::islower(static_cast<unsigned char>(text[end])) ||
            std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
      ++end;
    }
    if (starts && end > at + 2 && std::islower(static_cast<unsigned char>(text[at + 2]))) {
      options.insert(text.substr(at, end - at));
    }
    at = end;
  }
  return options;
}

// The documents say what the program does: the manual page, the README and the Windows README
// give the exit codes of the program's own table and no other, each with what matters about it;
// they, the help and the bash completion name no option the program does not take; and none says
// that update writes to the first hub found (with several it writes nothing).
TEST(CliDocuments, AgreeWithTheProgramsOwnTables) {
  std::set<int> codes;
  for (const ExitCodeHelp& code : ExitCodes(Command::Update)) codes.insert(code.code);
  std::set<std::string> options{"--help", "--version"};
  for (const Command command :
       {Command::List, Command::Update, Command::Station, Command::Version}) {
    for (const std::string& name : OptionNames(command)) options.insert(name);
  }

  const std::string page = ReadSource("packaging/quibexupdateap-cli.1");
  const std::string readme = ReadSource("README.md");
  const std::string windows = ReadSource("packaging/README-windows.txt");
  const std::string completion = ReadSource("packaging/quibexupdateap-cli.bash-completion");
  const std::string cliSection =
      Between(readme, "## The command line: quibexupdateap-cli", "\n## The real kernel");
  const struct {
    const char* name;
    std::map<int, std::string> codes;
  } tables[] = {
      {"the manual page",
       ExitCodeTable(Between(page, ".SH EXIT STATUS", "\n.SH "), ".B ", "", ".PP")},
      {"README.md", ExitCodeTable(cliSection, "| ", " |", "")},
      {"README-windows.txt", ExitCodeTable(Between(windows, "Exit codes:", "\n\n"), "  ", " ", "")},
  };
  // What each document must say about a code; the rest is its own wording.
  const std::map<int, std::vector<std::string>> musts = {
      {0, {"already up to date"}},
      {2, {"usage", "several hubs", "not confirmed", "--trace"}},
      {3, {"--wait", "--serial"}},
      {5, {"--timeout"}},
      {6, {"another program", "nothing was written"}},
      {7, {"output", "--trace"}},
  };
  for (const auto& table : tables) {
    std::set<int> documented;
    for (const auto& [code, text] : table.codes) documented.insert(code);
    EXPECT_EQ(documented, codes) << table.name << "'s exit codes are not the program's";
    for (const auto& [code, phrases] : musts) {
      if (!table.codes.count(code)) continue;
      for (const std::string& phrase : phrases) {
        std::string text = table.codes.at(code);
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(text.find(phrase), std::string::npos)
            << table.name << ": exit " << code << " does not say \"" << phrase
            << "\": " << table.codes.at(code);
      }
    }
  }

  const struct {
    const char* name;
    std::string text;
  } documents[] = {
      {"the manual page", page}, {"README.md", cliSection},      {"README-windows.txt", windows},
      {"the help", UsageText()}, {"the completion", completion},
  };
  for (const auto& document : documents) {
    for (const std::string& option : LongOptionsIn(document.text)) {
      EXPECT_TRUE(options.count(option)) << document.name << " names " << option;
    }
    EXPECT_EQ(document.text.find("first hub found"), std::string::npos) << document.name;
  }
  // And the completion offers every option and command there is.
  const std::set<std::string> offered = LongOptionsIn(completion);
  for (const std::string& option : options) {
    if (option.starts_with("--")) {
      EXPECT_TRUE(offered.count(option)) << option;
    }
  }
  EXPECT_NE(completion.find("commands=\"list update station version help\""), std::string::npos);
  // The largest image is said as it is: from 0x3000 to 0xFFFF inclusive, not "below 0xFFFF".
  for (const auto& [name, text] :
       {std::pair{"README.md", readme}, std::pair{"the manual page", page}}) {
    EXPECT_NE(text.find(std::to_string(device::MAX_IMAGE_BYTES) + " bytes"), std::string::npos)
        << name;
    EXPECT_EQ(text.find("below address 0xFFFF"), std::string::npos) << name;
  }
  // The results, each with its exit code, as the program's table has them and no other.
  std::map<std::string, int> results;
  for (const ResultRow& row : Results()) results[row.word] = row.exitCode;
  const auto resultsIn = [](const std::string& text, const std::regex& row) {
    std::map<std::string, int> found;
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
      found[std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-")] = std::stoi((*it)[2]);
    }
    return found;
  };
  EXPECT_EQ(resultsIn(cliSection, std::regex(R"(\| `([a-z-]+)` \| (\d+) \|)")), results);
  EXPECT_EQ(resultsIn(page, std::regex(R"re(\.BR ([a-z\\-]+) " \(exit (\d+)\)")re")), results);

  // The dialog writes a file when the environment asks for its trace, and its page says so.
  const std::string dialogPage = ReadSource("packaging/QuibexUpdateAP.1");
  EXPECT_NE(dialogPage.find(device::TRACE_ENVIRONMENT_VARIABLE), std::string::npos);
  EXPECT_EQ(dialogPage.find("writes no files"), std::string::npos);
}
#endif

// Under --json a script reads every end from stdout, a usage error included.
TEST_F(Cli, UsageErrorUnderJsonIsAJsonLine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"update", "--json", "--bogus"}, {"--json", "list", "update"}, {"--json"}}) {
    const Result result = RunArgs(args);
    EXPECT_EQ(result.code, kExitUsage) << Describe(result);
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << Describe(result);
    EXPECT_EQ(lines[0].at("event"), "outcome");
    EXPECT_EQ(lines[0].at("result"), "usage");
    EXPECT_EQ(lines[0].at("exit"), "2");
    EXPECT_FALSE(lines[0].at("message").empty());
  }
}

// -q leaves stderr to errors; -v names the image and the hubs, -vv every percent.
TEST_F(Cli, QuietAndVerboseProgress) {
  const Result quiet = RunArgs({"update", "--simulate", "1", "-q"});
  ASSERT_EQ(quiet.code, kExitOk) << Describe(quiet);
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("sim-port:1: updated"), std::string::npos) << quiet.out;

  const Result normal = RunArgs({"update", "--simulate", "1"});
  const Result verbose = RunArgs({"update", "--simulate", "1", "-vv"});
  ASSERT_EQ(verbose.code, kExitOk) << Describe(verbose);
  EXPECT_NE(verbose.err.find("image: embedded, 29121 bytes, sha256 " +
                             Sha256Hex(res::EmbeddedFirmwareImage())),
            std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find("hub sim-port:1 at sim:1"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("sim-port:1: 37%\n"), std::string::npos) << verbose.err;
  EXPECT_EQ(normal.err.find("sim-port:1: 37%\n"), std::string::npos) << normal.err;
  EXPECT_NE(normal.err.find("sim-port:1: 30%\n"), std::string::npos) << normal.err;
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
  // The silent hub is told by the timeout passing, so the test takes that long; the one that
  // answers needs its answer in by then however slowly the test runs: the default bound.
  const int code =
      RunCli(std::vector<std::string>{"list", "--json", "--simulate", "2", "--timeout", "3"},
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

// The trace a hub owner sends us: the program's version, then every open, write and read with
// its outcome, time and bytes; every block of the image is in it, the last one included.
TEST_F(Cli, TraceHoldsEveryReportOfAnUpdate) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("qx-trace-" + std::to_string(Clock::now().time_since_epoch().count()) + ".txt");
  const Result result = RunArgs({"update", "--simulate", "1", "--trace", file.string()});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  std::vector<std::string> lines;
  {
    // Closed before the file is removed: Windows removes no file that is open.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // The engine's workers, which end with the process, may still hold the trace open; Windows
  // keeps a file that is open, and the test leaves it in the temporary folder then.
  std::error_code kept;
  std::filesystem::remove(file, kept);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.at(1), "qx-recording 1");
  EXPECT_EQ(lines.at(2), "program QuibexUpdateAP 9.8.7");
  EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " end exit 0");
  size_t blocks = 0, opens = 0, versions = 0;
  bool lastBlock = false;
  for (size_t i = 5; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0]))) << "no time: " << line;
    if (line.find(" Ok 414F41330F20") != std::string::npos) ++blocks;
    if (line.find(" Ok 414F41330F20A1C0") != std::string::npos) lastBlock = true;
    if (line.find(" open sim:1 Ok h") != std::string::npos) ++opens;
    if (line.find(" read h") != std::string::npos && line.find("88002001") != std::string::npos)
      ++versions;
  }
  EXPECT_EQ(blocks, (res::EmbeddedFirmwareImage().size() + 31) / 32);
  EXPECT_TRUE(lastBlock);
  EXPECT_GE(opens, 3u);
  EXPECT_GE(versions, 1u) << "the new version the hub reported is not in the trace";
}

// A trace that cannot be written is known before anything is sent to a hub: a path that cannot
// be made, and a file that opens but takes nothing (/dev/full). The reason is named.
TEST_F(Cli, ATraceThatCannotBeWrittenExits2WithTheReason) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/nonexistent-dir/trace.txt", ": "},
  };
#ifndef _WIN32
  cases.push_back({"/dev/full", "No space left on device"});
#endif
  for (const auto& [file, reason] : cases) {
    const Result result = RunArgs({"update", "--simulate", "1", "--trace", file});
    EXPECT_EQ(result.code, kExitUsage) << file << "\n" << Describe(result);
    EXPECT_NE(result.err.find("cannot write the trace " + file + ": "), std::string::npos)
        << Describe(result);
    EXPECT_NE(result.err.find(reason), std::string::npos) << Describe(result);
    ASSERT_NE(result.lab, nullptr);
    EXPECT_TRUE(result.lab->hub(1).Record().received.empty()) << file << ": the hub was asked";
  }
}

// Standard output that takes nothing (a full disk, a reader gone): a run that went well says so
// with a code of its own, apart from 2 (nothing written); any other outcome keeps its code.
TEST_F(Cli, OutputThatCannotBeWrittenHasACodeOfItsOwn) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"version"}, kExitOutputLost},
      {{"update", "--simulate", "1"}, kExitOutputLost},
      {{"update", "--simulate", "1", "--json"}, kExitOutputLost},
      {{"update", "--simulate", "1", "--sim-fault", "refuse"}, kExitFailed},
      {{"update", "--bogus"}, kExitUsage},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    CliEnvironment env;
    std::shared_ptr<SimLab> lab;
    env.onSimulation = [&](std::shared_ptr<SimLab> made) { lab = std::move(made); };
    const int code = RunCli(c.args, CliIo{out, err, false}, env);
    EXPECT_EQ(code, c.code) << c.args.back() << "\n" << err.str();
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
    if (c.code == kExitOutputLost && lab) {
      EXPECT_EQ(Written(lab->hub(1)), Embedded());
    }
  }
}

// `--` ends the options: what follows is a word, the command or one too many.
TEST(CliOptions, DoubleDashEndsTheOptions) {
  const struct {
    std::vector<std::string> args;
    std::optional<Command> command;  // none: a usage error
    bool json;
  } cases[] = {
      {{"--", "update"}, Command::Update, false},
      {{"--json", "--", "list"}, Command::List, true},
      {{"update", "--port", "1-2", "--"}, Command::Update, false},
      {{"update", "--", "--all"}, std::nullopt, false},
      {{"update", "--", "list"}, std::nullopt, false},
      {{"--", "--json"}, std::nullopt, false},
      {{"--", "--help"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const ParsedArgs parsed = ParseArgs(c.args);
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    ASSERT_EQ(parsed.options.has_value(), c.command.has_value()) << joined << parsed.error;
    if (!c.command) continue;
    EXPECT_EQ(parsed.options->command, *c.command) << joined;
    EXPECT_EQ(parsed.options->json, c.json) << joined;
  }
  EXPECT_FALSE(AsksForJson(std::vector<std::string>{"update", "--", "--json"}));
}

// Every option the help gives a command is one the parser takes for it: a row of the help's table
// with a name the parser does not know would send users to an unknown option.
TEST(CliOptions, EveryOptionTheHelpNamesIsTaken) {
  for (const auto& [command, word] :
       {std::pair{Command::List, "list"}, std::pair{Command::Update, "update"},
        std::pair{Command::Station, "station"}, std::pair{Command::Version, "version"}}) {
    const std::vector<std::string> names = OptionNames(command);
    EXPECT_FALSE(names.empty()) << word;
    for (const std::string& name : names) {
      const std::string error = ParseArgs(std::vector<std::string>{word, name}).error;
      EXPECT_EQ(error.find("unknown"), std::string::npos) << word << " " << name << ": " << error;
    }
  }
}

// `help COMMAND` and `COMMAND --help` give that command's options and exit codes, not another's.
TEST_F(Cli, HelpOfACommandGivesItsOptionsAndExitCodes) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  } cases[] = {
      {{"help", "update"},
       {"--port", "--wait", "--json", "\n  6 ", "\n  7 ", "\n  130 "},
       {"--log", "Commands:"}},
      {{"update", "--help"}, {"--port", "\n  130 "}, {"--log"}},
      {{"station", "-h"}, {"--log", "--reinstall", "\n  7 "}, {"--port", "--wait", "\n  130 "}},
      {{"help", "list"}, {"--timeout", "--verbose", "\n  5 "}, {"--port", "\n  6 ", "\n  130 "}},
      {{"help", "version"}, {"--image", "\n  7 "}, {"--port", "\n  3 "}},
      {{"help"}, {"Commands:", "--port", "--log", "\n  130 "}, {}},
  };
  for (const auto& c : cases) {
    const Result result = RunArgs(c.args);
    ASSERT_EQ(result.code, kExitOk) << Describe(result);
    for (const std::string& text : c.has) {
      EXPECT_NE(result.out.find(text), std::string::npos) << c.args[0] << " lacks " << text;
    }
    for (const std::string& text : c.hasNot) {
      EXPECT_EQ(result.out.find(text), std::string::npos) << c.args[0] << " has " << text;
    }
  }
  const Result unknown = RunArgs({"help", "frobnicate"});
  EXPECT_EQ(unknown.code, kExitUsage) << Describe(unknown);
  // An option's value is no request for help.
  const ParsedArgs serial = ParseArgs(std::vector<std::string>{"update", "--serial", "help"});
  ASSERT_TRUE(serial.options) << serial.error;
  EXPECT_EQ(serial.options->command, Command::Update);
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

// However small the terminal, every line of every frame is narrower than it and a frame has
// fewer lines than it has rows; hubs beyond them are counted in a summary line.
TEST_F(Cli, BarsFitTheTerminal) {
  for (const TerminalSize size :
       {TerminalSize{40, 10}, TerminalSize{20, 4}, TerminalSize{80, 24}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    std::ostringstream out, err;
    CliIo io{out, err, true};
    io.terminalSize = [size] { return size; };
    const int code = RunCli(std::vector<std::string>{"update", "--all", "--simulate", "30"}, io,
                            CliEnvironment{});
    ASSERT_EQ(code, kExitOk) << out.str() << err.str();
    // Frames start where the cursor goes back to the first column.
    std::istringstream frames(err.str());
    for (std::string frame; std::getline(frames, frame, '\r');) {
      int lines = 0;
      for (std::size_t at = 0; (at = frame.find("\x1b[2K", at)) != std::string::npos; ++lines) {
        at += 4;
        const std::size_t end = std::min(frame.find('\n', at), frame.size());
        EXPECT_LT(end - at, static_cast<std::size_t>(size.columns)) << frame.substr(at, end - at);
      }
      EXPECT_LT(lines, size.rows) << frame;
    }
    if (size.rows <= 30) {
      const std::string summary = "30 hubs: 0 writing, 30 done, 0 failed";
      EXPECT_NE(err.str().find(summary.substr(0, size.columns - 1)), std::string::npos);
    }
  }
}

// A hub left in programming mode (a refused or interrupted update) is written again directly.
TEST_F(Cli, UpdateResumesAHubLeftInProgrammingMode) {
  const Result result = RunArgs({"update", "--simulate", "1"},
                                [](SimLab& lab) { lab.hub(1).SetMode(device::MODE_PROGRAMMING); });
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  EXPECT_EQ(Written(result.lab->hub(1)), Embedded());
  EXPECT_EQ(result.lab->hub(1).Mode(), device::MODE_NORMAL);
  // A hub in programming mode tells no version: the line says so in words, not with a "?".
  EXPECT_NE(result.out.find("sim-port:1: updated, unknown version -> V01.2"), std::string::npos)
      << Describe(result);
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
  // The wait says that it waits and for how long, and the end after how long.
  EXPECT_NE(result.err.find("waiting up to 0.3 s for a hub"), std::string::npos)
      << Describe(result);
  EXPECT_NE(result.err.find("no hub found within 0.3 s"), std::string::npos) << Describe(result);

  result = RunArgs({"update", "--simulate", "1", "--port", "sim-port:9", "--wait", "0.1"});
  EXPECT_EQ(result.code, kExitNoHub) << Describe(result);
  EXPECT_NE(result.err.find("sim-port:9"), std::string::npos) << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
}

// --sim-plug-ms plugs the simulated hubs in later, so that --wait can be tried on them: the first
// one too, which an update without --wait then does not find.
TEST_F(Cli, SimulatedHubsPluggedInLaterAreWaitedFor) {
  const Result early = RunArgs({"update", "--simulate", "1", "--sim-plug-ms", "600000"});
  EXPECT_EQ(early.code, kExitNoHub) << Describe(early);
  const Result waited =
      RunArgs({"update", "--simulate", "1", "--sim-plug-ms", "20", "--wait", "60"});
  ASSERT_EQ(waited.code, kExitOk) << Describe(waited);
  EXPECT_EQ(Written(waited.lab->hub(1)), Embedded());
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

// A hub that keeps answering but drops the request for programming mode has not stopped
// answering: the update fails with nothing written, and the user is told which.
TEST_F(Cli, HubThatIgnoresTheRequestExits1AndWritesNothing) {
  const Result result = RunArgs({"update", "--simulate", "1"}, [](SimLab& lab) {
    lab.hub(1).IgnoreCommand(device::OP_SET_MODE, 1000000);
  });
  EXPECT_EQ(result.code, kExitFailed) << Describe(result);
  EXPECT_NE(result.out.find("kept answering but did not enter programming mode"), std::string::npos)
      << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
  EXPECT_EQ(result.lab->hub(1).Mode(), device::MODE_NORMAL);
}

TEST_F(Cli, SilentHubExits5OnceTheTimeoutPassed) {
  const Result result =
      RunArgs({"update", "--simulate", "1", "--sim-fault", "silent", "--timeout", "0.5"});
  EXPECT_EQ(result.code, kExitSilent) << Describe(result);
  EXPECT_GE(result.took, 500ms);
  EXPECT_LT(result.took, 10s);
  EXPECT_NE(result.out.find("did not answer within 0.5 s"), std::string::npos) << Describe(result);
}

// Past --timeout: what ends an update and what it waits for. A write in progress and a request
// whose writing pass may still start on a hub on its port are waited for; a request that Update
// offered again on a connected hub shows came to nothing and ends instead of waiting for ever.
TEST(CliPastDeadline, EndsWhatCannotEndOnItsOwnAndWaitsForAWrite) {
  using engine::StatusView;
  struct Row {
    const char* what;
    StatusView view;
    bool updateEnabled;
    const char16_t* version;
    bool requested;
    bool passStarted;
    bool onPort;
    PastDeadline expected;
    bool writeEnded = false;
  };
  const char16_t* const none = device::NO_VERSION_TEXT;
  const Row rows[] = {
      {"no answer before any request", StatusView::Detecting, false, none, false, false, true,
       PastDeadline::Silent},
      {"blocks being written", StatusView::Updating, false, u"V01.1", true, true, true,
       PastDeadline::Wait},
      {"request waiting for programming mode", StatusView::Connecting, false, u"V01.1", true, false,
       true, PastDeadline::Wait},
      {"request waiting, hub back in programming mode", StatusView::ProgMode, false, u"V01.1", true,
       false, true, PastDeadline::Wait},
      {"writer just released in programming mode", StatusView::ProgMode, true, u"V01.1", true,
       false, true, PastDeadline::Wait},
      {"request waiting, hub gone from its port", StatusView::Detecting, false, none, true, false,
       false, PastDeadline::Silent},
      {"Update offered again on a connected hub", StatusView::Connecting, true, u"V01.1", true,
       false, true, PastDeadline::NotStarted},
      {"pass over, hub silent", StatusView::Detecting, false, none, true, true, true,
       PastDeadline::Silent},
      {"last block written, no confirmation", StatusView::Updating, false, u"V01.1", true, true,
       true, PastDeadline::Silent, true},
  };
  for (const Row& row : rows) {
    StatusModel::Seen seen;
    seen.view = row.view;
    seen.updateEnabled = row.updateEnabled;
    seen.version = row.version;
    seen.writeEnded = row.writeEnded;
    EXPECT_EQ(StepPastDeadline(seen, row.requested, row.passStarted, [&] { return row.onPort; }),
              row.expected)
        << row.what;
  }
}

// A hub that took every block and then says nothing is given --timeout from its last block to
// confirm the image, not the engine's own longer bound. The engine's pauses are not scaled here,
// so that its bound (ten seconds after the write) cannot end the run first; --timeout leaves the
// start-up, at real pauses, time to spare on a slow machine.
TEST(CliTimeout, BoundsTheWaitForTheConfirmationAfterTheWrite) {
  ClearInterrupt();
  const Result result =
      RunArgs({"update", "--simulate", "1", "--sim-fault", "silent-after-write", "--timeout", "2"});
  EXPECT_EQ(result.code, kExitSilent) << Describe(result);
  EXPECT_NE(result.out.find("took every block but did not confirm the image within 2 s"),
            std::string::npos)
      << Describe(result);
  ASSERT_NE(result.lab, nullptr);
  EXPECT_EQ(Written(result.lab->hub(1)), Embedded()) << "the write was cut short";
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

// What is no image is refused with the reason, before any hub is touched: the sizes the hub
// cannot hold, what is no regular file (reading a FIFO would wait for a writer, /dev/zero never
// ends), and files of one byte value, which are no firmware (a file of zeros or an erased dump).
TEST_F(Cli, InvalidImagesExit2) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("qx-cli-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const auto file = [&](const std::string& name, size_t size, int fill = -1) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(fill >= 0 ? fill : i * 7);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    const char* says;
  };
  std::vector<Case> cases = {
      {file("empty.bin", 0), "is empty"},
      {file("large.bin", device::MAX_IMAGE_BYTES + 1), "16-bit address space"},
      {(dir / "missing.bin").string(), "no such file"},
      {dir.string(), "it is a directory"},
      {file("zeros.bin", 29121, 0x00), "every byte of the image"},
      {file("erased.bin", 53248, 0xFF), "is 0xFF: that is no firmware image"},
      {file("one.bin", 1, 0x12), "is 0x12"},
  };
#ifndef _WIN32
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "it is a FIFO"});
  cases.push_back({"/dev/zero", "it is a device"});
  if (geteuid() != 0) {  // root reads every file
    const std::string locked = file("locked.bin", 100);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    cases.push_back({locked, "Permission denied"});
  }
#endif
  for (const Case& c : cases) {
    for (const char* command : {"update", "version"}) {
      const Result result = RunArgs({command, "--simulate", "1", "--image", c.path});
      EXPECT_EQ(result.code, kExitUsage) << c.path << "\n" << Describe(result);
      EXPECT_NE(result.err.find(c.says), std::string::npos) << c.path << "\n" << Describe(result);
      EXPECT_EQ(result.lab, nullptr) << "no hub is touched with an invalid image";
    }
  }
  // The largest image that fits is taken, as the embedded one would be.
  const std::string largest = file("largest.bin", device::MAX_IMAGE_BYTES);
  EXPECT_EQ(RunArgs({"version", "--image", largest}).code, kExitOk);
  std::filesystem::remove_all(dir);
}

// An image from a file is written only once the user confirmed it: by the SHA-256 its release
// notes publish, or by typing yes on a terminal. Without either, or with the wrong one, nothing
// is written and the program exits 2; it names the image's size and SHA-256 either way.
TEST_F(Cli, ImageFromAFileIsWrittenByteForByteOnceConfirmed) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("qx-cli-image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ".bin");
  std::string image(1000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
  std::ofstream(path, std::ios::binary) << image;
  const std::string sha =
      Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::vector<std::string> extra;
    const char* typed;  // null: no terminal
    int code;
  };
  const Case cases[] = {
      {"matching --sha256", {"--sha256", sha}, nullptr, kExitOk},
      {"matching --sha256 in capitals", {"--sha256", upper}, nullptr, kExitOk},
      {"yes typed on a terminal", {}, "yes\n", kExitOk},
      {"other --sha256", {"--sha256", std::string(64, 'a')}, nullptr, kExitUsage},
      {"no terminal, no --sha256", {}, nullptr, kExitUsage},
      {"no typed on a terminal", {}, "no\n", kExitUsage},
      {"terminal closed before an answer", {}, "", kExitUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"update", "--simulate", "1", "--image", path.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::ostringstream out, err;
    std::istringstream typed(c.typed ? c.typed : "");
    CliEnvironment env;
    std::shared_ptr<SimLab> lab;
    env.onSimulation = [&](std::shared_ptr<SimLab> made) { lab = made; };
    const int code = RunCli(args, CliIo{out, err, false, &typed, c.typed != nullptr}, env);
    EXPECT_EQ(code, c.code) << out.str() << err.str();
    EXPECT_NE(err.str().find("1000 bytes, SHA-256 " + sha), std::string::npos) << err.str();
    if (c.code == kExitOk) {
      ASSERT_NE(lab, nullptr);
      const std::vector<uint8_t> flash = lab->hub(1).Flash();
      EXPECT_EQ(std::string(flash.begin() + 0x3000, flash.begin() + 0x3000 + 1000), image);
    } else {
      EXPECT_EQ(lab, nullptr) << "a hub was touched with an unconfirmed image";
    }
  }
  // `version` tells what would be written, and needs no confirmation.
  const Result version = RunArgs({"version", "--image", path.string()});
  EXPECT_EQ(version.code, kExitOk);
  EXPECT_NE(version.out.find("1000 bytes"), std::string::npos) << Describe(version);
  EXPECT_NE(version.out.find(sha), std::string::npos) << Describe(version);
  std::filesystem::remove(path);
}

TEST_F(Cli, JsonLinesParseAndEndInOneOutcomePerHub) {
  const Result result =
      RunArgs({"update", "--all", "--json", "--simulate", "3", "--sim-fault", "refuse:2"});
  EXPECT_EQ(result.code, kExitFailed) << Describe(result);
  const auto lines = JsonLines(result.out);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<std::map<std::string, std::string>>> byHub;
  for (const auto& line : lines) byHub[line.at("port")].push_back(line);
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
      EXPECT_EQ(last.at("versionAfter"), "V01.2") << hub;
    }
    // An updated hub tells its progress at least at Success (100); the refused one's may pass
    // from the click to Failed between two looks of a busy session, with no progress to tell.
    bool sawProgress = false;
    for (const auto& event : events) sawProgress |= event.at("event") == "progress";
    if (!refused) {
      EXPECT_TRUE(sawProgress) << hub;
    }
  }
  EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST_F(Cli, JsonOutcomeWithoutAHub) {
  const Result result = RunArgs({"update", "--json"});
  EXPECT_EQ(result.code, kExitNoHub);
  const auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 1u) << result.out;
  EXPECT_EQ(lines[0].at("event"), "outcome");
  EXPECT_EQ(lines[0].at("port"), "null");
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

// Several hubs and none named: the first one found may be the wrong one. Nothing is written, not
// even a request for programming mode, and every hub is listed for the user to pick.
TEST_F(Cli, SeveralHubsWithoutAChoiceWriteNothingAndExit2) {
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"update", "--simulate", "3"};
    if (json) args.push_back("--json");
    const Result result = RunArgs(args);
    EXPECT_EQ(result.code, kExitUsage) << Describe(result);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(result.lab->hub(k).Record().Count(device::OP_SET_MODE), 0u) << "hub " << k;
      EXPECT_NE((json ? result.out : result.err).find("sim-port:" + std::to_string(k)),
                std::string::npos)
          << Describe(result);
    }
    if (json) {
      const auto lines = JsonLines(result.out);
      ASSERT_EQ(lines.size(), 1u) << Describe(result);
      EXPECT_EQ(lines[0].at("result"), "several-hubs");
    }
  }
}

// Every hub of a run writes into its own flash only: the engines' views of the bus do not mix.
TEST_F(Cli, PortSelectsOneHubAmongSeveral) {
  const Result result = RunArgs({"update", "--simulate", "3", "--port", "sim-port:2"});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
  EXPECT_EQ(result.lab->hub(3).Record().Count(device::OP_WRITE_BLOCK), 0u);
  EXPECT_EQ(Written(result.lab->hub(2)), Embedded());
}

// The version the embedded image installs is recorded beside it; the simulated hub that has
// taken it must report that very version, or every "already up to date" on the simulated bus
// would be judged against a version no hub reports.
TEST_F(Cli, TheSimulatedHubReportsTheEmbeddedImagesVersionAfterTakingIt) {
  const std::string installs(res::EmbeddedFirmwareVersion());
  EXPECT_EQ(installs.rfind('V', 0), 0u) << installs;
  const Result result = RunArgs({"update", "--json", "--simulate", "1"});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  const auto lines = JsonLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at("result"), "updated");
  EXPECT_EQ(lines.back().at("versionAfter"), installs) << Describe(result);
  EXPECT_EQ(device::FormatVersionText(result.lab->hub(1).Version().major,
                                      result.lab->hub(1).Version().minorAndFlags),
            std::u16string(installs.begin(), installs.end()));
}

// A file of a path of its own in the temporary directory, removed at the end of the test.
class TempFile {
 public:
  TempFile(const std::string& name, std::span<const uint8_t> bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("qx-cli-" + name + "-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin")) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }
  std::string sha() const {
    std::ifstream in(path_, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

// `version` says which firmware version an image installs: the embedded image's, also for a file
// with the same bytes, and "unknown" (JSON null) for any other file.
TEST_F(Cli, VersionTellsTheFirmwareVersionTheImageInstalls) {
  const std::string installs(res::EmbeddedFirmwareVersion());
  std::vector<uint8_t> other = Embedded();
  other.back() ^= 0x01;
  const TempFile copy("copy", Embedded()), changed("changed", other);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* text;  // in the text
    const char* json;  // the JSON line's "installs"
  };
  const std::string knownText = "installs: firmware " + installs + "\n";
  const Case cases[] = {
      {"embedded", {"version"}, knownText.c_str(), installs.c_str()},
      {"a copy of it", {"version", "--image", copy.path()}, knownText.c_str(), installs.c_str()},
      {"another image", {"version", "--image", changed.path()}, "installs: unknown", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result text = RunArgs(c.args);
    EXPECT_EQ(text.code, kExitOk) << Describe(text);
    EXPECT_NE(text.out.find(c.text), std::string::npos) << Describe(text);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const Result json = RunArgs(args);
    const auto lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 1u) << Describe(json);
    EXPECT_EQ(lines[0].at("installs"), c.json) << json.out;
  }
}

// A hub in normal mode that reports the version the image installs is left alone: nothing is
// written to it, not even a request for programming mode, and it counts as a success. Each hub
// of a run is judged on its own; --reinstall writes anyway; a hub in programming mode is never
// up to date, and neither is any hub when the image's version is unknown.
TEST_F(Cli, UpdateSkipsAHubThatIsAlreadyUpToDate) {
  const std::string installs(res::EmbeddedFirmwareVersion());
  std::vector<uint8_t> otherImage = Embedded();
  otherImage.back() ^= 0x01;
  const TempFile other("other", otherImage);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<bool> written;  // per hub
    const char* summary;
  };
  const Case cases[] = {
      {"one hub at the version",
       {"update", "--simulate", "1", "--sim-fault", "up-to-date"},
       {false},
       "sim-port:1: already up to date, V01.2\n"},
      {"--reinstall",
       {"update", "--simulate", "1", "--sim-fault", "up-to-date", "--reinstall"},
       {true},
       "sim-port:1: updated, V01.2 -> V01.2"},
      {"each hub on its own",
       {"update", "--all", "--simulate", "3", "--sim-fault", "up-to-date:2"},
       {true, false, true},
       "2 of 3 hubs updated, 1 already up to date\n"},
      {"an image whose version is unknown",
       {"update", "--simulate", "1", "--sim-fault", "up-to-date", "--image", other.path(),
        "--sha256", other.sha()},
       {true},
       "sim-port:1: updated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = RunArgs(c.args);
    EXPECT_EQ(result.code, kExitOk) << Describe(result);
    EXPECT_NE(result.out.find(c.summary), std::string::npos) << Describe(result);
    ASSERT_NE(result.lab, nullptr);
    for (size_t k = 1; k <= c.written.size(); ++k) {
      sim::SimHub& hub = result.lab->hub(int(k));
      EXPECT_EQ(hub.Record().Count(device::OP_SET_MODE) > 0, c.written[k - 1]) << "hub " << k;
      EXPECT_EQ(hub.Record().Count(device::OP_WRITE_BLOCK) > 0, c.written[k - 1]) << "hub " << k;
    }
  }

  // Under --json the hub's outcome says so, with the version it runs.
  const Result json = RunArgs({"update", "--json", "--simulate", "1", "--sim-fault", "up-to-date"});
  EXPECT_EQ(json.code, kExitOk) << Describe(json);
  const auto lines = JsonLines(json.out);
  ASSERT_FALSE(lines.empty()) << Describe(json);
  EXPECT_EQ(lines.back().at("event"), "outcome");
  EXPECT_EQ(lines.back().at("result"), "up-to-date");
  EXPECT_EQ(lines.back().at("exit"), "0");
  EXPECT_EQ(lines.back().at("versionAfter"), installs);
  EXPECT_EQ(lines.back().at("message"), "already up to date");

  // Left in programming mode by an update that did not end: written, whatever it reports.
  std::ostringstream out, err;
  CliEnvironment env;
  std::shared_ptr<SimLab> lab;
  env.onSimulation = [&](std::shared_ptr<SimLab> made) {
    lab = made;
    lab->hub(1).SetMode(device::MODE_PROGRAMMING);
    lab->hub(1).SetVersion({0x01, 0x20});
  };
  EXPECT_EQ(
      RunCli(std::vector<std::string>{"update", "--simulate", "1"}, CliIo{out, err, false}, env),
      kExitOk)
      << out.str() << err.str();
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(Written(lab->hub(1)), Embedded());
}

// --serial picks the hub by its USB serial string, among several; a serial no hub has writes
// nothing and ends as "no hub" does, naming the serials there are.
TEST_F(Cli, SerialSelectsOneHubAmongSeveral) {
  const Result result = RunArgs({"update", "--simulate", "3", "--serial", "QXSIM0002"});
  ASSERT_EQ(result.code, kExitOk) << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_SET_MODE), 0u);
  EXPECT_EQ(result.lab->hub(3).Record().Count(device::OP_SET_MODE), 0u);
  EXPECT_EQ(Written(result.lab->hub(2)), Embedded());

  for (const bool json : {false, true}) {
    std::vector<std::string> args{"update", "--simulate", "2", "--serial=QXSIM0009"};
    if (json) args.push_back("--json");
    const Result missing = RunArgs(args);
    EXPECT_EQ(missing.code, kExitNoHub) << Describe(missing);
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(missing.lab->hub(k).Record().Count(device::OP_SET_MODE), 0u) << "hub " << k;
    }
    if (json) {
      const auto lines = JsonLines(missing.out);
      ASSERT_EQ(lines.size(), 1u) << Describe(missing);
      EXPECT_EQ(lines[0].at("result"), "no-hub");
      EXPECT_NE(lines[0].at("message").find("QXSIM0009"), std::string::npos) << missing.out;
    } else {
      EXPECT_NE(missing.err.find("no hub found with the serial string \"QXSIM0009\" (attached: "
                                 "\"QXSIM0001\", \"QXSIM0002\")"),
                std::string::npos)
          << Describe(missing);
    }
  }

  // list shows each hub's serial string, to pick from.
  const Result list = RunArgs({"list", "--json", "--simulate", "2"});
  const auto lines = JsonLines(list.out);
  ASSERT_EQ(lines.size(), 2u) << Describe(list);
  EXPECT_EQ(lines[0].at("serial"), "QXSIM0001");
  EXPECT_EQ(lines[1].at("serial"), "QXSIM0002");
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

// Another program is updating the hub: this one writes nothing, not even the request for
// programming mode, and exits with a code of its own. Also while the hub is off the bus for a
// mode change of the other program's update: it is busy, not absent, whether a port is named or
// not.
TEST_F(Cli, HubThatAnotherProgramIsUpdatingExits6AndWritesNothing) {
  struct Case {
    const char* what;
    bool offTheBus;
    bool port;
    const char* says;
  };
  const Case cases[] = {
      {"on the bus", false, false, "busy: another program is updating this hub"},
      {"off the bus", true, false, "another program is updating the hub on port sim-port:1"},
      {"off the bus, --port", true, true, "another program is updating the hub on port sim-port:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out, err;
    CliEnvironment env;
    std::shared_ptr<SimLab> lab;
    std::shared_ptr<void> other;
    env.onSimulation = [&](std::shared_ptr<SimLab> made) {
      lab = made;
      other = lab->locks()->Take("sim-port:1").held;
      if (c.offTheBus) lab->hub(1).Remove();
    };
    std::vector<std::string> args{"update", "--simulate", "1"};
    if (c.port) args.insert(args.end(), {"--port", "sim-port:1"});
    const int code = RunCli(args, CliIo{out, err, false}, env);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(code, kExitBusy) << out.str() << err.str();
    EXPECT_NE((out.str() + err.str()).find(c.says), std::string::npos) << out.str() << err.str();
    EXPECT_EQ(lab->hub(1).Record().Count(device::OP_SET_MODE), 0u);
    EXPECT_EQ(lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
  }
}

TEST_F(Cli, InterruptBeforeTheUpdateRequestExits130AndWritesNothing) {
  RequestInterrupt();
  const Result result = RunArgs({"update", "--simulate", "1"});
  EXPECT_EQ(result.code, kExitInterrupted) << Describe(result);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_WRITE_BLOCK), 0u);
  EXPECT_EQ(result.lab->hub(1).Record().Count(device::OP_SET_MODE), 0u);
}

// Ends a run that a failed assertion leaves going, so that the test reports its failure instead of
// waiting in the future's destructor until the run has written the whole image (or for good):
// the run is asked to stop and its hubs leave the bus, which ends a write in progress in Failed.
// What the run printed is shown once it has ended; a run that does not end even so aborts.
class EndRunOnFailure {
 public:
  EndRunOnFailure(std::future<int>& run, std::shared_future<std::shared_ptr<SimLab>> lab,
                  const std::ostringstream& out, const std::ostringstream& err)
      : run_(run), lab_(std::move(lab)), out_(out), err_(err) {}
  EndRunOnFailure(const EndRunOnFailure&) = delete;
  EndRunOnFailure& operator=(const EndRunOnFailure&) = delete;
  ~EndRunOnFailure() {
    if (!run_.valid() || run_.wait_for(0s) == std::future_status::ready) return;
    RequestInterrupt();
    if (lab_.wait_for(0s) == std::future_status::ready) {
      const std::shared_ptr<SimLab>& lab = lab_.get();
      for (int k = 1; k <= lab->count(); ++k) lab->hub(k).Remove();
    }
    if (run_.wait_for(30s) != std::future_status::ready) {
      std::fprintf(stderr, "the run did not end 30 s after its hubs left the bus\n");
      std::abort();
    }
    ADD_FAILURE() << "the test ended the run (exit " << run_.get() << "); it printed:\n"
                  << out_.str() << err_.str();
  }

 private:
  std::future<int>& run_;
  std::shared_future<std::shared_ptr<SimLab>> lab_;
  const std::ostringstream& out_;
  const std::ostringstream& err_;
};

// Ctrl-C while blocks are written: the program says it stops once the write has ended, lets the
// hub finish and exits with the update's own code. The interrupt comes the way the signal
// handler brings it.
TEST_F(Cli, InterruptWhileWritingFinishesTheUpdate) {
  std::promise<std::shared_ptr<SimLab>> labReady;
  const std::shared_future<std::shared_ptr<SimLab>> labFuture = labReady.get_future().share();
  std::ostringstream out, err;
  CliEnvironment env;
  env.onSimulation = [&](std::shared_ptr<SimLab> lab) { labReady.set_value(lab); };
  auto run = std::async(std::launch::async, [&] {
    return RunCli(std::vector<std::string>{"update", "--simulate", "1", "--sim-report-ms", "1"},
                  CliIo{out, err, false}, env);
  });
  const EndRunOnFailure ender(run, labFuture, out, err);
  ASSERT_EQ(labFuture.wait_for(10s), std::future_status::ready);
  const std::shared_ptr<SimLab> lab = labFuture.get();
  ASSERT_TRUE(
      lab->hub(1).WaitUntil([](const sim::HubRecord& r) { return r.blocksStored >= 20; }, 30s))
      << "the write never got going; the hub is in mode " << int(lab->hub(1).Mode()) << " with "
      << lab->hub(1).Record().blocksStored << " blocks";
  RequestInterrupt();
  ASSERT_EQ(run.wait_for(40s), std::future_status::ready) << "the program never ended";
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
