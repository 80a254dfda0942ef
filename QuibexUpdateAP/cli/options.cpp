#include "cli/options.hpp"

#include <charconv>
#include <cmath>

namespace qx::cli {
namespace {

constexpr int kMaxSimulatedHubs = 64;

bool ParseSeconds(const std::string& text, double& seconds) {
  // Not std::from_chars for double: GCC 12 has it, mingw-w64's runtime does not everywhere.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  try {
    std::size_t used = 0;
    seconds = std::stod(text, &used);
    return used == text.size() && std::isfinite(seconds) && seconds <= 86400;
  } catch (...) {
    return false;
  }
}

bool ParseInt(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool ParseFault(const std::string& text, SimFaultOption& option) {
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
  if (text.size() != 64) return false;
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsCommand(const std::string& arg) {
  return arg == "list" || arg == "update" || arg == "version" || arg == "help" || arg == "station";
}

// Every option but the flags takes a value.
bool TakesValue(const std::string& name) {
  return name == "--port" || name == "--path" || name == "--image" || name == "--wait" ||
         name == "--timeout" || name == "--simulate" || name == "--sim-fault" ||
         name == "--sim-report-ms" || name == "--sha256" || name == "--trace" || name == "--log" ||
         name == "--sim-plug-ms" || name == "--serial";
}

// The arguments with `--name=value` split into `--name` `value`, and bundled short flags (-vq)
// into one each. A flag given a value is left whole, so that it is refused by its full text.
std::vector<std::string> Normalized(std::span<const std::string> args) {
  std::vector<std::string> normal;
  for (const std::string& arg : args) {
    const std::size_t equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string::npos && TakesValue(arg.substr(0, equals))) {
      normal.push_back(arg.substr(0, equals));
      normal.push_back(arg.substr(equals + 1));
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
               arg.find_first_not_of("vqVh", 1) == std::string::npos) {
      for (std::size_t i = 1; i < arg.size(); ++i) normal.push_back(std::string("-") + arg[i]);
    } else {
      normal.push_back(arg);
    }
  }
  return normal;
}

}  // namespace

bool AsksForJson(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--json") return true;
  }
  return false;
}

ParsedArgs ParseArgs(std::span<const std::string> given) {
  const std::vector<std::string> args = Normalized(given);
  Options options;
  const auto fail = [](std::string error) { return ParsedArgs{std::nullopt, std::move(error)}; };
  if (args.empty()) return fail("no command given");

  bool haveCommand = false;
  bool quiet = false;
  std::string commandWord;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "help" || arg == "--help" || arg == "-h") {
      options.command = Command::Help;
      return {options, {}};
    }
    // A second word where the command was given already: `list update`.
    if (haveCommand && (arg == "--version" || arg == "-V")) {
      return fail("one command at a time: \"" + commandWord + "\" and \"" + arg + "\"");
    }
    if (haveCommand && !arg.empty() && arg[0] != '-') {
      if (IsCommand(arg)) {
        return fail("one command at a time: \"" + commandWord + "\" and \"" + arg + "\"");
      }
      return fail(commandWord + " takes no argument \"" + arg + "\"");
    }
    // The command may come before or after the options.
    if (!haveCommand && (arg.empty() || arg[0] != '-' || arg == "--version" || arg == "-V")) {
      commandWord = arg;
      if (arg == "list") {
        options.command = Command::List;
      } else if (arg == "update") {
        options.command = Command::Update;
      } else if (arg == "station") {
        options.command = Command::Station;
      } else if (arg == "version" || arg == "--version" || arg == "-V") {
        options.command = Command::Version;
      } else {
        return fail("unknown command \"" + arg + "\"");
      }
      haveCommand = true;
      continue;
    }
    // Every option but the flags takes the next argument as its value.
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "-v" || arg == "--verbose") {
      ++options.verbosity;
    } else if (arg == "--trace") {
      if (!value(text) || text.empty()) return fail(arg + " needs a file");
      options.traceFile = text;
    } else if (arg == "--log") {
      if (!value(text) || text.empty()) return fail(arg + " needs a file");
      options.logFile = text;
    } else if (arg == "--sim-plug-ms") {
      if (!value(text) || !ParseInt(text, options.simPlugMs) || options.simPlugMs < 1 ||
          options.simPlugMs > 600000) {
        return fail("--sim-plug-ms needs a number of milliseconds from 1 to 600000");
      }
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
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
      if (!value(text) || !ParseSha256(text)) {
        return fail("--sha256 needs the 64 hex digits of the image's SHA-256");
      }
      options.sha256 = text;
    } else if (arg == "--wait" || arg == "--timeout") {
      double seconds = 0;
      if (!value(text) || !ParseSeconds(text, seconds)) {
        return fail(arg + " needs a number of seconds");
      }
      if (arg == "--wait") {
        options.waitSeconds = seconds;
      } else {
        options.timeoutSeconds = seconds;
      }
    } else if (arg == "--simulate") {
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
      options.faults.push_back(option);
    } else if (arg == "--sim-report-ms") {
      if (!value(text) || !ParseSeconds(text, options.simReportMs) || options.simReportMs > 1000) {
        return fail("--sim-report-ms needs a number of milliseconds up to 1000");
      }
    } else {
      return fail("unknown option \"" + arg + "\"");
    }
  }

  if (!haveCommand) return fail("no command given");
  if (quiet && options.verbosity > 0) return fail("-q and -v exclude each other");
  if (quiet) options.verbosity = -1;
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
  for (const SimFaultOption& option : options.faults) {
    if (option.hub > options.simulate) {
      return fail("--sim-fault names hub " + std::to_string(option.hub) +
                  ", but --simulate gives " + std::to_string(options.simulate));
    }
  }
  if (options.sha256 && !options.imageFile) return fail("--sha256 belongs to --image");
  if (options.simReportMs > 0 && options.simulate == 0) {
    return fail("--sim-report-ms belongs to --simulate");
  }
  if (options.simPlugMs > 0 && options.simulate == 0) {
    return fail("--sim-plug-ms belongs to --simulate");
  }
  if (options.logFile && options.command != Command::Station) {
    return fail("--log belongs to station");
  }
  return {options, {}};
}

std::string UsageText() {
  return "Usage: quibexupdateap-cli COMMAND [OPTIONS]\n"
         "\n"
         "Commands:\n"
         "  list                 every attached hub: port, path, mode, firmware version and\n"
         "                       USB serial string\n"
         "  update               write the firmware image to a hub (the first one found)\n"
         "  station              until stopped (Ctrl-C), update every hub as it is plugged in,\n"
         "                       many at once; a hub is updated again only once replugged\n"
         "                       (counts: updated, failed, refused: nothing written to it)\n"
         "  version, -V, --version\n"
         "                       the program's version, the firmware image it carries and\n"
         "                       the firmware version that image installs (with --image FILE:\n"
         "                       FILE's, where the program can know it)\n"
         "  help, -h, --help     this text\n"
         "\n"
         "Options of update:\n"
         "  --port LOC           the hub on USB port LOC (as list shows it)\n"
         "  --path P             the hub at node path P\n"
         "  --serial S           the hub whose USB serial string is S (as list shows it)\n"
         "  --all                every attached hub, in parallel\n"
         "  --reinstall          write even to a hub that runs the image's version already\n"
         "                       (without it, such a hub is left alone: already up to date)\n"
         "  --image FILE         write FILE instead of the embedded image, once confirmed:\n"
         "  --sha256 HEX         FILE's SHA-256 as its release notes give it (else typed yes)\n"
         "  --wait SECONDS       wait this long for a hub to appear (default 0)\n"
         "  --timeout SECONDS    give up on a hub that has not finished after this long\n"
         "                       (default 120; a write in progress is always finished)\n"
         "Options of station (and --reinstall, --image, --sha256, --timeout as for update):\n"
         "  --log FILE           append one JSON line per hub to FILE: time (UTC), port,\n"
         "                       serial, version before and after, outcome, duration in ms\n"
         "Options of list:\n"
         "  --timeout SECONDS    how long each hub has to tell its mode (default 3)\n"
         "  -v, --verbose        also each hub's USB strings and report descriptor, and whether\n"
         "                       the program speaks its reports\n"
         "Options of every command:\n"
         "  --json               one JSON object per line on stdout (usage errors too)\n"
         "  -v, --verbose        tell more on stderr: the image and the hubs taken; twice,\n"
         "                       every percent of the image\n"
         "  --trace FILE         write every report sent and received, with its time, to FILE\n"
         "  -q, --quiet          no progress on stderr, only results and errors\n"
         "  --simulate N         N simulated hubs instead of the system's\n"
         "  --sim-fault KIND[:K] give simulated hub K (default 1) a fault: refuse, silent,\n"
         "                       silent-after-write, replug-new-path or locked; or make it\n"
         "                       up-to-date (it runs the embedded image's version)\n"
         "  --sim-report-ms MS   each report written to a simulated hub takes MS milliseconds\n"
         "  --sim-plug-ms MS     plug the simulated hubs in one after another, MS apart\n"
         "An option's value may also follow an equals sign: --port=1-2.\n"
         "\n"
         "Exit codes: 0 every hub updated or already up to date; 1 a hub refused or failed the\n"
         "update; 2 usage error, invalid image or standard output not written; 3 no hub found\n"
         "(none with the --serial given, too); 4 a hub cannot be opened; 5 a hub stopped\n"
         "answering; 6 another program is updating a hub; 130 interrupted before any block was\n"
         "written. station: 0 when it was stopped and no hub failed or was refused, 1 otherwise,\n"
         "2 when the log cannot be written.\n";
}

}  // namespace qx::cli
