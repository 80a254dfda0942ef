/*
 * Turns the command-line arguments into an Options value or the text of a usage error, and prints
 * help from tables. ParseArgs first brings the arguments to one uniform spelling, then looks for a
 * request for help, then walks the list once. Rules about combinations wait until that walk is
 * over, because options may come in any order. The help functions pick rows of constant tables by
 * a bit mask of commands. Parser and tables are not linked: a new option needs its branch in
 * ParseArgs, its row in kOptionHelp and, if it takes a value, its name in TakesValue.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "cli/outcome.hpp"

namespace qx::cli {
namespace {

// Upper bound of --simulate, used both in the check and in its message.
constexpr int kMaxSimulatedHubs = 64;

// Takes plain decimals only, such as "3" or "0.5". The character filter keeps out what std::stod
// would otherwise accept: signs, leading blanks, exponents, hex, "inf" and "nan". `seconds` may
// have been written even when the result is false.
bool ParseSeconds(const std::string& text, double& seconds) {
  // Not std::from_chars for double: GCC 12 has it, mingw-w64's runtime does not everywhere.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  // std::stod throws when it finds no number (".") or one out of range; both become a plain false.
  try {
    std::size_t used = 0;
    seconds = std::stod(text, &used);
    // std::stod stops at the first character it cannot use: for "1.2.3" it reads three of five
    // characters, so `used` differs from the size and the text is refused.
    return used == text.size() && std::isfinite(seconds) && seconds <= 86400;
  } catch (...) {
    return false;
  }
}

// The whole text must be one decimal integer: "12x" stops before the end, and an empty or
// overflowing text sets `ec`. A minus sign is accepted, so callers check the range themselves.
bool ParseInt(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// Reads KIND or KIND:K. "locked:3" gives Locked for hub 3 and "locked" gives hub 1, while
// "locked:" and "locked:0" are refused. Whether hub K exists is checked at the end of ParseArgs,
// since --simulate may come later on the line.
bool ParseFault(const std::string& text, SimFaultOption& option) {
  // Without a colon `colon` is npos, and substr(0, npos) is then the whole text.
  const std::size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  if (kind == "refuse") {
    option.fault = SimFault::Refuse;
  } else if (kind == "silent") {
    option.fault = SimFault::Silent;
  } else if (kind == "silent-after-write") {
    option.fault = SimFault::SilentAfterWrite;
  } else if (kind == "replug-new-path") {
    option.fault = SimFault::ReplugNewPath;
  } else if (kind == "locked") {
    option.fault = SimFault::Locked;
  } else if (kind == "up-to-date") {
    option.fault = SimFault::UpToDate;
  } else {
    return false;
  }
  option.hub = 1;
  return colon == std::string::npos ||
         (ParseInt(text.substr(colon + 1), option.hub) && option.hub >= 1);
}

// 64 hex digits, made lowercase in place.
bool ParseSha256(std::string& text) {
  // With the length fixed here, the loop only has to look at the characters. On a false return
  // some letters may already be lowercase, so a caller must drop the text.
  if (text.size() != 64) return false;
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Only picks the wording of an error about a second word; CommandNamed decides what runs. "help"
// is in this list but not in that one.
bool IsCommand(const std::string& arg) {
  return arg == "list" || arg == "update" || arg == "version" || arg == "help" || arg == "station";
}

// Every option but the flags takes a value.
bool TakesValue(const std::string& name) {
  // Must agree with the branches of ParseArgs that call `value`. If a name is absent here, its
  // `--name=value` form is not split, and AskedForHelp takes its value for a word of its own.
  return name == "--port" || name == "--path" || name == "--image" || name == "--wait" ||
         name == "--timeout" || name == "--simulate" || name == "--sim-fault" ||
         name == "--sim-report-ms" || name == "--sha256" || name == "--trace" || name == "--log" ||
         name == "--replay" || name == "--sim-plug-ms" || name == "--serial" || name == "--metrics";
}

// The arguments with `--name=value` split into `--name` `value`, and bundled short flags (-vq)
// into one each. A flag given a value is left whole, so that it is refused by its full text.
std::vector<std::string> Normalized(std::span<const std::string> args) {
  std::vector<std::string> normal;
  // Cleared at the first `--`. From there on arguments are copied unchanged, since what follows is
  // no option and must not be split.
  bool options = true;
  for (const std::string& arg : args) {
    const std::size_t equals = arg.find('=');
    if (!options || arg == "--") {
      options = false;
      normal.push_back(arg);
    } else if (arg.starts_with("--") && equals != std::string::npos &&
               TakesValue(arg.substr(0, equals))) {
      // Split at the first equals sign, so `--image=a=b` becomes `--image` and `a=b`. `--image=`
      // yields an empty value, which ParseArgs then refuses.
      normal.push_back(arg.substr(0, equals));
      normal.push_back(arg.substr(equals + 1));
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
               arg.find_first_not_of("vqVh", 1) == std::string::npos) {
      // `-vvq` becomes `-v`, `-v`, `-q`. A group holding any other letter is left whole and ends
      // as an unknown option under its full text.
      for (std::size_t i = 1; i < arg.size(); ++i) normal.push_back(std::string("-") + arg[i]);
    } else {
      normal.push_back(arg);
    }
  }
  return normal;
}

}  // namespace

// Looks at the raw arguments without parsing them, so it gives an answer for a line that ParseArgs
// refuses as well.
bool AsksForJson(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

namespace {

// "help" is left out because AskedForHelp deals with it before ParseArgs looks for a command.
// `--version` and `-V` are commands here although they look like options, so callers must test for
// them before treating a dash as the start of an option.
std::optional<Command> CommandNamed(const std::string& word) {
  if (word == "list") return Command::List;
  if (word == "update") return Command::Update;
  if (word == "station") return Command::Station;
  if (word == "version" || word == "--version" || word == "-V") return Command::Version;
  return std::nullopt;
}

// `help`, `-h` or `--help` anywhere among the options: the help of the command named with it,
// or every command's. Null when no help is asked for. An option's value is no word of its own
// (`--serial help`).
std::optional<ParsedArgs> AskedForHelp(const std::vector<std::string>& args) {
  // What is left once help words and option values are taken out; unknown options stay in it, as
  // they must not prevent the help from being shown.
  std::vector<std::string> words;
  std::optional<std::size_t> help;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (TakesValue(args[i])) {
      // Skips the option's value as well, so it is taken neither for a request for help nor for a
      // command.
      ++i;
    } else if (args[i] == "help" || args[i] == "--help" || args[i] == "-h") {
      // The index that the next word will get. `help update` gives 0 with "update" at 0; `update
      // --help` gives 1, and no word stands there.
      if (!help) help = words.size();
    } else {
      words.push_back(args[i]);
    }
  }
  if (!help) return std::nullopt;
  Options options;
  options.command = Command::Help;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first command wins, wherever it stands relative to the help word. This test comes before
    // the one for an unknown word, so that a valid topic is never reported as an error.
    if (const std::optional<Command> command = CommandNamed(words[i])) {
      options.helpTopic = command;
      break;
    }
    // `help frobnicate`: a word after help must be a command.
    if (i == *help && !words[i].starts_with("-")) {
      return ParsedArgs{std::nullopt, "no help on \"" + words[i] +
                                          "\": the commands are list, update, station and "
                                          "version"};
    }
  }
  // Only the command and its topic are set; other options on the line are neither checked nor
  // carried over.
  return ParsedArgs{options, {}};
}

}  // namespace

// Stops at the first error and then returns no Options at all, so a half-filled value never
// reaches the caller.
ParsedArgs ParseArgs(std::span<const std::string> given) {
  const std::vector<std::string> args = Normalized(given);
  Options options;
  const auto fail = [](std::string error) { return ParsedArgs{std::nullopt, std::move(error)}; };
  if (args.empty()) return fail("no command given");

  // Comes before the parsing proper, so `update --bogus --help` shows the help of update instead
  // of complaining about `--bogus`.
  if (std::optional<ParsedArgs> help = AskedForHelp(args)) return *std::move(help);

  bool haveCommand = false;
  bool quiet = false;
  bool optionsEnded = false;
  // The command as the user typed it, such as `-V`, for the messages.
  std::string commandWord;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first `--` ends the options; a second one is handled as a word below.
    if (arg == "--" && !optionsEnded) {
      optionsEnded = true;
      continue;
    }
    // After `--` every argument is a word: the command, or one too many.
    if (optionsEnded) {
      if (haveCommand) {
        return fail(IsCommand(arg)
                        ? "one command at a time: \"" + commandWord + "\" and \"" + arg + "\""
                        : commandWord + " takes no argument \"" + arg + "\"");
      }
      const std::optional<Command> command = CommandNamed(arg);
      // CommandNamed knows `--version` and `-V`, but after `--` an argument with a dash is no
      // option, so these are refused here.
      if (!command || arg.starts_with("-")) return fail("unknown command \"" + arg + "\"");
      options.command = *command;
      commandWord = arg;
      haveCommand = true;
      continue;
    }
    // A second word where the command was given already: `list update`.
    if (haveCommand && (arg == "--version" || arg == "-V")) {
      return fail("one command at a time: \"" + commandWord + "\" and \"" + arg + "\"");
    }
    // An empty argument must not be indexed; it passes on to the last branch, which refuses it as
    // an unknown option.
    if (haveCommand && !arg.empty() && arg[0] != '-') {
      if (IsCommand(arg)) {
        return fail("one command at a time: \"" + commandWord + "\" and \"" + arg + "\"");
      }
      return fail(commandWord + " takes no argument \"" + arg + "\"");
    }
    // The command may come before or after the options.
    if (!haveCommand && (arg.empty() || arg[0] != '-' || arg == "--version" || arg == "-V")) {
      // An empty argument in place of the command also comes here and is refused as an unknown
      // command.
      commandWord = arg;
      const std::optional<Command> command = CommandNamed(arg);
      if (!command) return fail("unknown command \"" + arg + "\"");
      options.command = *command;
      haveCommand = true;
      continue;
    }
    // Every option but the flags takes the next argument as its value.
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      // Moving `i` forward keeps the loop from seeing the value as an argument of its own. `arg`
      // still refers to the option's own element, so messages built afterwards name the option and
      // not its value.
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "-v" || arg == "--verbose") {
      // Adds up over the line: `-vv` was split into two arguments and gives 2.
      ++options.verbosity;
    } else if (arg == "--trace") {
      // With no argument left `value` returns false; an empty one, as from `--trace=`, is refused
      // too. The other text options follow the same pattern, and when one is repeated the last
      // value counts.
      if (!value(text) || text.empty()) return fail(arg + " needs a file");
      options.traceFile = text;
    } else if (arg == "--replay") {
      if (!value(text) || text.empty()) return fail(arg + " needs a file");
      options.replayFile = text;
    } else if (arg == "--log") {
      if (!value(text) || text.empty()) return fail(arg + " needs a file");
      options.logFile = text;
    } else if (arg == "--metrics") {
      if (!value(text) || text.empty()) return fail(arg + " needs a file");
      options.metricsFile = text;
    } else if (arg == "--sim-plug-ms") {
      // Parsed straight into `options`, which is dropped on failure. The lower bound of 1 keeps 0
      // free to mean that the option was not given, which the checks after the loop rely on.
      if (!value(text) || !ParseInt(text, options.simPlugMs) || options.simPlugMs < 1 ||
          options.simPlugMs > 600000) {
        return fail("--sim-plug-ms needs a number of milliseconds from 1 to 600000");
      }
    } else if (arg == "-q" || arg == "--quiet") {
      // Kept apart from the verbosity until the whole line is read, so that -q together with -v is
      // noticed in either order.
      quiet = true;
    } else if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      // Options that take a value were split by Normalized, so what arrives here is a flag with a
      // value or an unknown name: `--all=1` gets "takes no value", `--foo=1` gets "unknown
      // option".
      const std::string name = arg.substr(0, arg.find('='));
      if (name == "--json" || name == "--all" || name == "--verbose" || name == "--quiet" ||
          name == "--reinstall") {
        return fail(name + " takes no value");
      }
      return fail("unknown option \"" + name + "\"");
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--reinstall") {
      options.reinstall = true;
    } else if (arg == "--serial") {
      if (!value(text) || text.empty()) return fail(arg + " needs a serial string");
      options.serial = text;
    } else if (arg == "--port" || arg == "--path" || arg == "--image") {
      if (!value(text) || text.empty()) return fail(arg + " needs a value");
      (arg == "--port" ? options.port : arg == "--path" ? options.path : options.imageFile) = text;
    } else if (arg == "--sha256") {
      // ParseSha256 also lowers the letters, so the stored digest has one spelling whichever the
      // user typed.
      if (!value(text) || !ParseSha256(text)) {
        return fail("--sha256 needs the 64 hex digits of the image's SHA-256");
      }
      options.sha256 = text;
    } else if (arg == "--wait" || arg == "--timeout") {
      double seconds = 0;
      // Accepts 0 for both options. For --wait that is the default; for --timeout it is refused
      // after the loop.
      if (!value(text) || !ParseSeconds(text, seconds)) {
        return fail(arg + " needs a number of seconds");
      }
      if (arg == "--wait") {
        options.waitSeconds = seconds;
      } else {
        options.timeoutSeconds = seconds;
      }
    } else if (arg == "--simulate") {
      // At least 1, because 0 in `simulate` means the system's own hubs.
      if (!value(text) || !ParseInt(text, options.simulate) || options.simulate < 1 ||
          options.simulate > kMaxSimulatedHubs) {
        return fail("--simulate needs a number of hubs from 1 to " +
                    std::to_string(kMaxSimulatedHubs));
      }
    } else if (arg == "--sim-fault") {
      SimFaultOption option;
      if (!value(text) || !ParseFault(text, option)) {
        return fail(
            "--sim-fault needs refuse, silent, silent-after-write, replug-new-path, locked or "
            "up-to-date, optionally followed by :K for hub K");
      }
      // Faults add up: each --sim-fault appends one, in the order given.
      options.faults.push_back(option);
    } else if (arg == "--sim-report-ms") {
      // ParseSeconds serves here as a parser of decimals, so fractions such as 0.5 ms are
      // possible; the unit is milliseconds and the bound of 1000 is this option's own.
      if (!value(text) || !ParseSeconds(text, options.simReportMs) || options.simReportMs > 1000) {
        return fail("--sim-report-ms needs a number of milliseconds up to 1000");
      }
    } else {
      return fail("unknown option \"" + arg + "\"");
    }
  }

  // From here on the whole line is known, and the checks concern what goes together. They too
  // report only the first rule broken.
  if (!haveCommand) return fail("no command given");
  if (quiet && options.verbosity > 0) return fail("-q and -v exclude each other");
  if (quiet) options.verbosity = -1;
  // Each term counts as 0 or 1, so `--port X --all` adds up to 2 and is refused. The same sum,
  // when above 0, shows that a hub was selected at all.
  const int selectors = options.port.has_value() + options.path.has_value() + options.all +
                        options.serial.has_value();
  if (selectors > 1) return fail("--port, --path, --serial and --all exclude each other");
  if (options.command != Command::Update && selectors > 0) {
    return fail("--port, --path, --serial and --all belong to update");
  }
  if (options.command != Command::Update && options.command != Command::Station &&
      options.reinstall) {
    return fail("--reinstall belongs to update and station");
  }
  if (options.timeoutSeconds && *options.timeoutSeconds <= 0) {
    return fail("--timeout must be more than 0 seconds");
  }
  // `simulate` is 0 without --simulate, so then any fault is refused, as its hub number is at
  // least 1. With `--simulate 2`, hub 2 passes and hub 3 does not.
  for (const SimFaultOption& option : options.faults) {
    if (option.hub > options.simulate) {
      return fail("--sim-fault names hub " + std::to_string(option.hub) +
                  ", but --simulate gives " + std::to_string(options.simulate));
    }
  }
  if (options.sha256 && !options.imageFile) return fail("--sha256 belongs to --image");
  // Both options supply the hubs in place of the system's, so only one can hold.
  if (options.replayFile && options.simulate > 0) {
    return fail("--replay plays a recorded hub in place of simulated ones: not with --simulate");
  }
  if (options.replayFile && options.command == Command::Station) {
    return fail("--replay belongs to list and update");
  }
  // Tells by the value whether the option was given: an explicit 0 equals the default and passes
  // without --simulate.
  if (options.simReportMs > 0 && options.simulate == 0) {
    return fail("--sim-report-ms belongs to --simulate");
  }
  if (options.simPlugMs > 0 && options.simulate == 0) {
    return fail("--sim-plug-ms belongs to --simulate");
  }
  if (options.logFile && options.command != Command::Station) {
    return fail("--log belongs to station");
  }
  if (options.metricsFile && options.command != Command::Station) {
    return fail("--metrics belongs to station");
  }
  return {options, {}};
}

namespace {

// Which commands an option or an exit code belongs to.
enum : unsigned {
  kList = 1u << 0,
  kUpdate = 1u << 1,
  kStation = 1u << 2,
  kVersion = 1u << 3,
  // The commands that work on hubs: all but version and help.
  kOnHubs = kList | kUpdate | kStation,
  // Help has no bit, so "every" means the four commands above.
  kEvery = kOnHubs | kVersion,
};

// Gives 0 for Help, which matches no row of the tables: OptionNames and ExitCodes return empty
// lists for it.
unsigned Bit(Command command) {
  switch (command) {
    case Command::List:
      return kList;
    case Command::Update:
      return kUpdate;
    case Command::Station:
      return kStation;
    case Command::Version:
      return kVersion;
    case Command::Help:
      break;
  }
  return 0;
}

// One row per command. `spelling` starts with the command's plain name, since UsageText cuts it at
// the first comma for headings: "version, -V, --version" gives "version".
struct CommandHelp {
  Command command;
  const char* spelling;
  const char* text;  // lines after the first indented to the text column
};

// The order of the rows is the order of the commands in the help and in its headings.
constexpr CommandHelp kCommandHelp[] = {
    {Command::List, "list",
     "every attached hub: port, path, mode, firmware version and\nUSB serial string"},
    {Command::Update, "update",
     "write the firmware image to the one hub attached, to the one\nnamed (--port, --path, "
     "--serial) or to --all; with several\nattached and none named it writes nothing (exit 2)"},
    {Command::Station, "station",
     "until stopped (Ctrl-C), update every hub as it is plugged in,\nmany at once; a hub is "
     "updated again only once replugged\n(counts: updated, failed, refused: nothing written to "
     "it)"},
    {Command::Version, "version, -V, --version",
     "the program's version, the firmware image it carries and\nthe firmware version that image "
     "installs (with --image FILE:\nFILE's, where the program can know it)"},
};

// `commands` is used in two ways: the help of one command tests for its bit, while the general
// help compares the whole mask to group rows. Changing a mask can therefore move a row under
// another heading.
struct OptionHelp {
  // NamesIn takes each part that starts with a dash for a name, so a placeholder must not start
  // with one.
  const char* spelling;  // the names, then the value's placeholder
  unsigned commands;
  const char* text;
};

// An option that belongs to several commands with one meaning is one row; one whose meaning
// depends on the command (--timeout, -v) has a row per meaning.
constexpr OptionHelp kOptionHelp[] = {
    {"--port LOC", kUpdate, "the hub on USB port LOC (as list shows it)"},
    {"--path P", kUpdate, "the hub at node path P"},
    {"--serial S", kUpdate, "the hub whose USB serial string is S (as list shows it)"},
    {"--all", kUpdate, "every attached hub, in parallel"},
    {"--reinstall", kUpdate | kStation,
     "write even to a hub that runs the image's version already\n(without it, such a hub is left "
     "alone: already up to date)"},
    {"--image FILE", kUpdate | kStation,
     "write FILE instead of the embedded image, once confirmed:"},
    {"--sha256 HEX", kUpdate | kStation,
     "FILE's SHA-256 as its release notes give it (else typed yes)"},
    {"--image FILE", kVersion, "tell about FILE instead of the embedded image"},
    {"--wait SECONDS", kUpdate,
     "wait this long for a hub to appear (default 0), saying so\non stderr"},
    {"--timeout SECONDS", kUpdate | kStation,
     "give up on a hub that has not finished after this long\n(default 120; a write in progress "
     "is always finished,\nand the hub then has this long again to confirm it)"},
    {"--log FILE", kStation,
     "append one JSON line per hub to FILE: time (UTC), port,\nserial, version before and after, "
     "outcome, duration in ms"},
    {"--metrics FILE", kStation,
     "replace FILE after each hub with the counts in the\nPrometheus text format (for "
     "node_exporter's textfile\ncollector: name it *.prom)"},
    {"--timeout SECONDS", kList, "how long each hub has to tell its mode (default 3)"},
    {"-v, --verbose", kList,
     "also each hub's USB strings and report descriptor, and whether\nthe program speaks its "
     "reports"},
    {"--json", kEvery, "one JSON object per line on stdout (usage errors too)"},
    {"-v, --verbose", kUpdate | kStation,
     "tell more on stderr: the image and the hubs taken; twice,\nevery percent of the image"},
    {"--trace FILE", kOnHubs,
     "write every report sent and received, with its time, to FILE\n(a FILE that cannot be "
     "written ends the run before any hub\nis touched: exit 2)"},
    {"--replay FILE", kList | kUpdate,
     "play the hub recorded in FILE (a --trace file) in place of\nthe system's hubs; a run that "
     "departs from it ends with\nthe difference (exit 8)"},
    {"-q, --quiet", kOnHubs, "no progress on stderr, only results and errors"},
    {"--simulate N", kOnHubs, "N simulated hubs instead of the system's"},
    {"--sim-fault KIND[:K]", kOnHubs,
     "give simulated hub K (default 1) a fault: refuse, silent,\nsilent-after-write, "
     "replug-new-path or locked; or make it\nup-to-date (it runs the embedded image's version)"},
    {"--sim-report-ms MS", kOnHubs, "each report written to a simulated hub takes MS milliseconds"},
    {"--sim-plug-ms MS", kOnHubs,
     "the simulated hubs start unplugged: hub K is plugged in\nK times MS after the start (to try "
     "waiting for hubs)"},
};

// A code can have several rows, one per meaning, each with the commands for which that meaning
// holds.
struct ExitHelp {
  int code;
  unsigned commands;
  const char* text;
};

// Nothing sorts these rows: the help and ExitCodes give them in this order, so the ascending order
// that ExitCodes promises depends on where a row is put.
constexpr ExitHelp kExitHelp[] = {
    {kExitOk, kUpdate, "every hub updated or already up to date"},
    {kExitOk, kList, "every hub listed, each answering"},
    {kExitOk, kVersion, "the version told"},
    {kExitOk, kStation,
     "stopped; every hub updated, already up to date, or left\nalone at the stop"},
    {kExitFailed, kUpdate | kStation, "a hub refused the image or failed the update"},
    {kExitUsage, kUpdate,
     "usage error; an invalid image, or an image file not confirmed;\nseveral hubs attached and "
     "none named: nothing is written"},
    {kExitUsage, kList | kVersion, "usage error, or an invalid image"},
    {kExitUsage, kStation,
     "usage error, an invalid or unconfirmed image, a log that\ncannot be opened or written, or a "
     "--metrics file that\ncannot be written at the start"},
    {kExitNoHub, kUpdate, "no hub found within --wait (or none with the --serial given)"},
    {kExitNoHub, kList, "no hub attached"},
    {kExitUnopenable, kUpdate | kList | kStation, "a hub is there but cannot be opened"},
    {kExitSilent, kUpdate | kStation, "a hub stopped answering (the engine's bound, or --timeout)"},
    {kExitSilent, kList, "a hub did not answer within --timeout"},
    {kExitBusy, kUpdate | kStation, "another program is updating the hub: nothing was written"},
    {kExitOutputLost, kEvery,
     "all went well (0), but standard output or a file it writes\n(--trace, station's --metrics) "
     "could not be written whole"},
    {kExitReplayDeparted, kUpdate | kList, "under --replay: the run departed from the recording"},
    {kExitInterrupted, kUpdate, "interrupted before any block was written"},
};

// Width of the left column; the explanations start after this many characters.
constexpr int kTextColumn = 23;

// `text`'s lines, the first after `head` padded to the text column, the others indented to it.
std::string Entry(const std::string& head, const std::string& text) {
  std::string entry = "  " + head;
  // At least one space must separate head and text. "--sim-fault KIND[:K]" takes 22 characters
  // with its indent and just fits; "version, -V, --version" takes 24, so its text starts on the
  // next line.
  if (static_cast<int>(entry.size()) + 1 > kTextColumn) {
    entry += '\n';
    entry += std::string(kTextColumn, ' ');
  } else {
    entry += std::string(kTextColumn - entry.size(), ' ');
  }
  for (const char c : text) {
    entry += c;
    // The tables hold bare line breaks, and the indent is added only here. A text that ended in a
    // line break would leave a line of blanks.
    if (c == '\n') entry += std::string(kTextColumn, ' ');
  }
  return entry + '\n';
}

// `command` is a mask, not a Command; a row is taken when it shares a bit with it, in table order.
std::string OptionsOf(unsigned command) {
  std::string text;
  for (const OptionHelp& option : kOptionHelp) {
    if ((option.commands & command) != 0) text += Entry(option.spelling, option.text);
  }
  return text;
}

// Works like OptionsOf, with the number of the code as the head of each entry.
std::string ExitCodesOf(unsigned command) {
  std::string text;
  for (const ExitHelp& exit : kExitHelp) {
    if ((exit.commands & command) != 0) text += Entry(std::to_string(exit.code), exit.text);
  }
  return text;
}

// Returns a reference into the constant table, valid for the whole run. The first row is the
// fallback for a command without one, which is Help; UsageText keeps that case away.
const CommandHelp& HelpOf(Command command) {
  for (const CommandHelp& help : kCommandHelp) {
    if (help.command == command) return help;
  }
  return kCommandHelp[0];
}

// The name of `spelling`'s option, "" for none: "--port LOC" -> "--port".
std::vector<std::string> NamesIn(const std::string& spelling) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < spelling.size();) {
    // Cuts at commas and blanks alike. "-v, --verbose" gives "-v", an empty piece between comma
    // and blank, and "--verbose"; the test for a dash drops empty pieces and placeholders.
    // std::min turns npos into the end of the text for the last piece.
    const std::size_t end = std::min(spelling.find_first_of(", ", at), spelling.size());
    const std::string word = spelling.substr(at, end - at);
    if (word.starts_with("-")) names.push_back(word);
    at = end + 1;
  }
  return names;
}

}  // namespace

// Collects names from the help table and not from the parser, so it lists what the help shows; -h,
// --help and -V have no row there and do not appear.
std::vector<std::string> OptionNames(Command command) {
  std::vector<std::string> names;
  for (const OptionHelp& option : kOptionHelp) {
    if ((option.commands & Bit(command)) == 0) continue;
    for (const std::string& name : NamesIn(option.spelling)) {
      // Keeps the first occurrence, so two rows of one command with the same name would still give
      // it once.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

std::vector<ExitCodeHelp> ExitCodes(Command command) {
  std::vector<ExitCodeHelp> codes;
  for (const ExitHelp& exit : kExitHelp) {
    // The meaning is copied with the line breaks meant for the help's layout.
    if ((exit.commands & Bit(command)) != 0) codes.push_back({exit.code, exit.text});
  }
  return codes;
}

// Without a topic, or with Help as the topic, gives the general text; otherwise the page of that
// one command.
std::string UsageText(std::optional<Command> topic) {
  if (topic && *topic != Command::Help) {
    const CommandHelp& help = HelpOf(*topic);
    const unsigned bit = Bit(*topic);
    const std::string name = help.spelling;
    // For a spelling without a comma find gives npos, and the whole spelling is the name.
    return "Usage: quibexupdateap-cli " + name.substr(0, name.find(',')) + " [OPTIONS]\n\n" +
           Entry(help.spelling, help.text) + "\nOptions:\n" + OptionsOf(bit) +
           "An option's value may also follow an equals sign (--OPTION=VALUE); -- ends the "
           "options.\n"
           "\nExit codes:\n" +
           ExitCodesOf(bit);
  }
  std::string text = "Usage: quibexupdateap-cli COMMAND [OPTIONS]\n\nCommands:\n";
  for (const CommandHelp& help : kCommandHelp) text += Entry(help.spelling, help.text);
  text += Entry("help [COMMAND], -h, --help",
                "this text; with a COMMAND (or COMMAND --help), that\ncommand's options and exit "
                "codes");
  // Each command's own options, then those that several share.
  for (const CommandHelp& help : kCommandHelp) {
    std::string own;
    for (const OptionHelp& option : kOptionHelp) {
      // Equality, not a shared bit: a row for update and station belongs to the shared groups
      // below and would otherwise appear twice.
      if (option.commands == Bit(help.command)) own += Entry(option.spelling, option.text);
    }
    // Leaves out the heading of a command that has no options to itself.
    if (own.empty()) continue;
    const std::string name = help.spelling;
    text += "\nOptions of " + name.substr(0, name.find(',')) + ":\n" + own;
  }
  // Then those that several commands share, by the commands they belong to.
  std::vector<unsigned> groups;
  for (const OptionHelp& option : kOptionHelp) {
    // Collects each distinct mask of several commands once, in the order in which the table first
    // uses it. The next loop prints one section per mask, so each shared row appears in exactly
    // one.
    if (!std::has_single_bit(option.commands) &&
        std::find(groups.begin(), groups.end(), option.commands) == groups.end()) {
      groups.push_back(option.commands);
    }
  }
  for (const unsigned group : groups) {
    std::vector<std::string> names;
    for (const CommandHelp& help : kCommandHelp) {
      const std::string name = help.spelling;
      if ((group & Bit(help.command)) != 0) names.push_back(name.substr(0, name.find(',')));
    }
    // front() needs at least one name, so a mask in the option table must contain the bit of a
    // command that has a row in kCommandHelp.
    std::string which = group == kEvery ? "every command" : names.front();
    for (std::size_t i = 1; i < names.size() && group != kEvery; ++i) {
      // A comma between names and "and" before the last: kOnHubs becomes "list, update and
      // station", and a pair becomes "update and station".
      which += (i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    text += "\nOptions of " + which + ":\n";
    for (const OptionHelp& option : kOptionHelp) {
      if (option.commands == group) text += Entry(option.spelling, option.text);
    }
  }
  // Only update's exit codes are printed here, as several codes mean something else for other
  // commands; the heading says where to find those.
  text +=
      "An option's value may also follow an equals sign (--OPTION=VALUE); -- ends the options.\n"
      "\nExit codes of update (of the others: quibexupdateap-cli help COMMAND):\n" +
      ExitCodesOf(kUpdate);
  return text;
}

}  // namespace qx::cli
