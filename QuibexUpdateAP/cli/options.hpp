// The command line of quibexupdateap-cli, parsed into values; nothing here touches a hub.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::cli {

enum class Command { List, Update, Version, Help, Station };

// Faults a simulated hub can be given with --sim-fault KIND[:K].
enum class SimFault {
  Refuse,            // reports that it did not take the image
  Silent,            // answers nothing at all
  SilentAfterWrite,  // takes every block, then never answers the result query
  ReplugNewPath,     // leaves the bus on every mode change and comes back under a new path
  Locked,            // cannot be opened (no permission on Linux, held by another program on
                     // Windows)
  UpToDate,          // runs the version the image installs already
};

struct SimFaultOption {
  SimFault fault = SimFault::Refuse;
  int hub = 1;  // 1 for the first simulated hub
  friend bool operator==(const SimFaultOption&, const SimFaultOption&) = default;
};

struct Options {
  Command command = Command::Help;
  // help: the command whose options and exit codes are asked for; none: every command.
  std::optional<Command> helpTopic;
  // Which hubs `update` takes: the first found (none of these), one port, one path, the one with
  // a USB serial string, or all.
  std::optional<std::string> port;
  std::optional<std::string> path;
  std::optional<std::string> serial;
  bool all = false;
  // update: write even to a hub that reports the version the image installs already.
  bool reinstall = false;
  std::optional<std::string> imageFile;
  // The SHA-256 that --image's file must have, 64 lowercase hex digits.
  std::optional<std::string> sha256;
  double waitSeconds = 0;
  // update: per hub, 120 s unless given; list: for each hub's answer, 3 s unless given.
  std::optional<double> timeoutSeconds;
  bool json = false;
  std::optional<std::string> replayFile;  // a recorded hub played in place of the system's
  std::optional<std::string> traceFile;   // every report and open written to this file
  int simulate = 0;                       // simulated hubs instead of the system's; 0: the system's
  std::vector<SimFaultOption> faults;
  double simReportMs = 0;  // how long each report written to a simulated hub takes
  int simPlugMs = 0;  // simulated hubs plugged in one after another, this far apart; 0: all at once
  std::optional<std::string> logFile;      // station: one JSON line per hub appended to this file
  std::optional<std::string> metricsFile;  // station: the counts, replaced after each hub
  // -q: -1 (no progress on stderr); 0 by default; each -v one more (1: the image and the hubs
  // taken; 2: every percent of the image in lines).
  int verbosity = 0;
};

struct ParsedArgs {
  std::optional<Options> options;  // none: a usage error
  std::string error;               // what is wrong, for the user
};

// `args` without the program name. Options come as `--name value` or `--name=value`; -v, -q,
// -V and -h may be bundled (-vv); `--` ends them, and what follows is no option even when it
// starts with a dash. `help COMMAND` and `COMMAND --help` ask for that command's help.
ParsedArgs ParseArgs(std::span<const std::string> args);

// Whether the arguments ask for JSON, even when they hold a usage error: the error is then a JSON
// line too.
bool AsksForJson(std::span<const std::string> args);

// The help: every command and option and update's exit codes, or with `topic` that command's
// options and exit codes.
std::string UsageText(std::optional<Command> topic = std::nullopt);

// The options `command` takes, each name once ("--port", "-v", "--verbose").
std::vector<std::string> OptionNames(Command command);

struct ExitCodeHelp {
  int code;
  std::string meaning;
};
// The exit codes of `command`, lowest first, as its help gives them.
std::vector<ExitCodeHelp> ExitCodes(Command command);

}  // namespace qx::cli
