// Every recorded hub kept in tests/data/recordings, replayed: a recording of the command line on
// the command line, one of the dialog program on its engine. Each run must keep to its recording
// (the replay names the first departure) and end as the recorded run ended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/sha256.hpp"
#include "engine/engine.hpp"
#include "support/engine_harness.hpp"
#include "support/engine_replay.hpp"

namespace qx {
namespace {

const std::filesystem::path kDir = std::filesystem::path(QX_SOURCE_DIR) / "tests/data/recordings";

struct Entry {
  std::string file, runner, expected;
  std::vector<std::string> args;
};

std::vector<Entry> Manifest() {
  std::vector<Entry> entries;
  std::ifstream in(kDir / "recordings.tsv");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry entry;
    std::string args;
    std::getline(fields, entry.file, '\t');
    std::getline(fields, entry.runner, '\t');
    std::getline(fields, entry.expected, '\t');
    std::getline(fields, args);
    std::istringstream words(args);
    for (std::string word; words >> word;) entry.args.push_back(word);
    entries.push_back(entry);
  }
  return entries;
}

std::vector<uint8_t> Image() {
  std::ifstream in(kDir / "image.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// So that a failure names the recording, not the bytes of its entry.
void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.file; }

class Recorded : public ::testing::TestWithParam<Entry> {};

TEST_P(Recorded, KeepsToItsRecordingAndEndsAsItEnded) {
  const Entry& entry = GetParam();
  const std::string file = (kDir / entry.file).string();
  if (entry.runner == "engine") {
    const bool update = !entry.args.empty() && entry.args[0] == "update";  // or "greet"
    const test::EngineReplay run = test::ReplayOnEngine(file, Image(), update);
    ASSERT_TRUE(run.loaded) << run.departure;
    EXPECT_EQ(run.departure, "") << run.changes;
    EXPECT_EQ(engine::StatusViewName(run.shown), entry.expected) << run.changes;
    return;
  }
  ASSERT_EQ(entry.runner, "cli");
  std::vector<std::string> args = {"--replay", file};
  for (const std::string& arg : entry.args) {
    if (arg != "IMAGE") {
      args.push_back(arg);
      continue;
    }
    args.insert(args.end(),
                {"--image", (kDir / "image.bin").string(), "--sha256", cli::Sha256Hex(Image())});
  }
  test::ScaledPauses pauses;
  std::ostringstream out, err;
  const int code = cli::RunCli(args, cli::CliIo{out, err, false}, cli::CliEnvironment{});
  EXPECT_EQ(err.str().find("departed"), std::string::npos) << err.str();
  EXPECT_EQ(std::to_string(code), entry.expected) << out.str() << err.str();
}

std::string NameOf(const ::testing::TestParamInfo<Entry>& info) {
  std::string name = info.param.file.substr(0, info.param.file.find('.'));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Replay, Recorded, ::testing::ValuesIn(Manifest()), NameOf);

// A change to the program that the recorded hub would not have taken fails without the hub:
// here the recording is changed instead, as if the program had sent its first block twice.
TEST(RecordedDeparture, ABlockSentTwiceFailsWithTheDifference) {
  std::ifstream in(kDir / "cli-update-slow.qxrec");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t block = text.find("Ok 414F41330F203000");
  ASSERT_NE(block, std::string::npos);
  const std::size_t start = text.rfind('\n', block) + 1;
  const std::size_t end = text.find('\n', block) + 1;
  const std::string line = text.substr(start, end - start - 1);
  text.insert(end, line + "\n");
  const auto file = std::filesystem::path(testing::TempDir()) / "block-twice.qxrec";
  std::ofstream(file) << text;

  test::ScaledPauses pauses;
  std::ostringstream out, err;
  const std::vector<std::string> args = {
      "--replay", file.string(),           "update",    "--image", (kDir / "image.bin").string(),
      "--sha256", cli::Sha256Hex(Image()), "--timeout", "2"};
  EXPECT_EQ(cli::RunCli(args, cli::CliIo{out, err, false}, cli::CliEnvironment{}),
            cli::kExitReplayDeparted);
  // The recording's second copy of the block is where the program went on to the next block.
  EXPECT_NE(err.str().find("recorded: " + line), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("program:  write h"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("before it in the recording:\n"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace qx
