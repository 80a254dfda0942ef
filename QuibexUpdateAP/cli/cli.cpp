#include "cli/cli.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

#include "cli/interrupt.hpp"
#include "cli/options.hpp"
#include "cli/reporter.hpp"
#include "cli/session.hpp"
#include "cli/sha256.hpp"
#include "cli/sim_lab.hpp"
#include "cli/station.hpp"
#include "device/reports.hpp"
#include "device/trace_bus.hpp"
#include "platform/system/files.hpp"
#include "platform/system/thread.hpp"
#include "res/firmware.hpp"
#include "sim/replay_bus.hpp"
#include "sim/sim_bus.hpp"

namespace qx::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long each hub has to finish an update, and to tell its mode and version to `list`.
constexpr double kUpdateTimeoutSeconds = 120;
constexpr double kListTimeoutSeconds = 3;
// Between two looks for a hub while --wait lasts.
constexpr uint32_t kLookPauseMs = 50;

Clock::duration FromSeconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// "30 s", "0.5 s".
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

std::string TooLarge(const std::string& name, uintmax_t size) {
  return name + " is " + std::to_string(size) + " bytes; at most " +
         std::to_string(device::MAX_IMAGE_BYTES) +
         " fit the hub's 16-bit address space from 0x3000";
}

// Why the file at `path` is no image to read, "" when it is a regular file. Asked before the
// file is opened: opening a FIFO would wait for a writer, reading a device might never end.
std::string NotARegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    return ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "no such file";
  }
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return {};
    case std::filesystem::file_type::directory:
      return "it is a directory";
    case std::filesystem::file_type::fifo:
      return "it is a FIFO, not a regular file";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return "it is a device, not a regular file";
    case std::filesystem::file_type::socket:
      return "it is a socket, not a regular file";
    default:
      return "it is not a regular file";
  }
}

// Reads the whole regular file at `path` of `size` bytes; the reason when it cannot.
std::string ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                          uintmax_t size) {
  errno = 0;
  std::FILE* file = platform::OpenForReading(path);
  if (file == nullptr) return errno != 0 ? std::strerror(errno) : "it cannot be opened";
  bytes.resize(size);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return error != 0 ? std::strerror(error) : "a read failed";
  if (got != size) return "it changed while it was read";
  return {};
}

// The image the program would write, checked as the Update request checks the embedded one:
// null, with the reason, when it is unreadable, empty or too large. A file must also be a
// regular file and hold more than one byte value: a file of zeros, of 0xFF or of any other
// single value is no firmware, and written to the hub it leaves one that never starts.
ImageBytes LoadImage(const std::optional<std::string>& file, std::string& error) {
  std::vector<uint8_t> bytes;
  std::string name = "the embedded image";
  if (!file) {
    const std::span<const uint8_t> embedded = res::EmbeddedFirmwareImage();
    bytes.assign(embedded.begin(), embedded.end());
  } else {
    name = "the image " + *file;
    const std::filesystem::path path(
        std::u8string(reinterpret_cast<const char8_t*>(file->data()), file->size()));
    if (const std::string why = NotARegularFile(path); !why.empty()) {
      error = "cannot read " + name + ": " + why;
      return nullptr;
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
      error = "cannot read " + name + ": " + ec.message();
      return nullptr;
    }
    // Refused without reading it.
    if (size > device::MAX_IMAGE_BYTES) {
      error = TooLarge(name, size);
      return nullptr;
    }
    if (const std::string why = ReadWholeFile(path, bytes, size); !why.empty()) {
      error = "cannot read " + name + ": " + why;
      return nullptr;
    }
    if (!bytes.empty() && std::all_of(bytes.begin(), bytes.end(),
                                      [&](uint8_t byte) { return byte == bytes.front(); })) {
      char value[8];
      std::snprintf(value, sizeof value, "0x%02X", bytes.front());
      error = "every byte of " + name + " is " + value + ": that is no firmware image";
      return nullptr;
    }
  }
  if (bytes.empty()) {
    error = name + " is empty";
    return nullptr;
  }
  if (!device::ImageFitsAddressSpace(bytes.size())) {
    error = TooLarge(name, bytes.size());
    return nullptr;
  }
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

std::shared_ptr<device::PortBus> ViewOf(const std::shared_ptr<platform::HidBus>& bus,
                                        const FoundHub& hub) {
  return std::make_shared<device::PortBus>(bus, hub.info.location, hub.info.path);
}

class Runner {
 public:
  Runner(const Options& options, const CliIo& io, const CliEnvironment& env)
      : options_(options), io_(io), env_(env) {}

  int Run() {
    int code = RunCommand();
    if (replay_) {
      if (const std::string departed = replay_->Finish(); !departed.empty()) {
        io_.err << "quibexupdateap-cli: " << departed;
        code = kExitReplayDeparted;
      }
    }
    if (trace_) device::EndHidTrace(*trace_, "exit " + std::to_string(code));
    if (trace_) {
      if (const std::string lost = device::TraceWriteError(*trace_); !lost.empty()) {
        io_.err << "quibexupdateap-cli: the trace " << *options_.traceFile
                << " is incomplete, a line could not be written: " << lost << '\n';
        code = CodeWithOutputLost(code);
      }
    }
    return code;
  }

 private:
  int RunCommand() {
    if (options_.command == Command::Help) {
      io_.out << UsageText(options_.helpTopic);
      return kExitOk;
    }
    std::string error;
    image_ = LoadImage(options_.imageFile, error);
    if (!image_) return Fail(Result::InvalidImage, error);
    if (options_.command == Command::Version) return Version();
    if ((options_.command == Command::Update || options_.command == Command::Station) &&
        options_.imageFile) {
      if (const int code = ConfirmImage(); code != kExitOk) return code;
    }

    if (options_.replayFile) {
      replay_ = sim::LoadReplay(*options_.replayFile, error);
      if (!replay_) return Fail(Result::Usage, error);
      bus_ = replay_;
      locks_ = platform::MakeProcessHubLocks();
    } else if (options_.simulate > 0) {
      lab_ = std::make_shared<SimLab>(
          options_.simulate, options_.faults, *image_,
          std::chrono::microseconds(static_cast<int64_t>(options_.simReportMs * 1000)),
          std::chrono::milliseconds(options_.simPlugMs));
      if (env_.onSimulation) env_.onSimulation(lab_);
      lab_->StartPlugging();
      bus_ = lab_->bus();
      locks_ = lab_->locks();
    } else {
      bus_ = env_.systemBus ? env_.systemBus() : nullptr;
      if (!bus_) bus_ = std::make_shared<sim::SimBus>();
      locks_ = env_.systemLocks ? env_.systemLocks() : nullptr;
      if (!locks_) locks_ = platform::MakeProcessHubLocks();
    }
    if (options_.traceFile) {
      trace_ = device::StartHidTrace(*options_.traceFile, env_.version, error);
      if (!trace_) return Fail(Result::Usage, error);
      bus_ = device::MakeTracingBus(bus_, trace_);
    }
    if (options_.command == Command::Station) return Station();
    return options_.command == Command::List ? List() : Update();
  }

  Reporter::Mode ReportMode() const {
    if (options_.json) return Reporter::Mode::Json;
    // Quiet: lines, of which the reporter writes none.
    return io_.errIsTerminal && options_.verbosity >= 0 ? Reporter::Mode::Bars
                                                        : Reporter::Mode::Lines;
  }

  // -v: what is about to be written where, before the progress starts.
  void TellTargets(const std::vector<FoundHub>& targets) {
    if (options_.verbosity < 1 || options_.json) return;
    io_.err << "quibexupdateap-cli: image: "
            << (options_.imageFile ? *options_.imageFile : std::string("embedded")) << ", "
            << image_->size() << " bytes, sha256 " << Sha256Hex(*image_) << '\n';
    for (const FoundHub& hub : targets) {
      io_.err << "quibexupdateap-cli: hub " << hub.Port() << " at " << hub.info.path;
      if (!hub.serial.empty()) io_.err << ", serial " << hub.serial;
      io_.err << '\n';
    }
  }

  // An end that concerns no single hub.
  int Fail(Result result, const std::string& message) {
    if (options_.json) {
      Reporter(io_.out, io_.err, Reporter::Mode::Json)
          .GlobalOutcome(HubOutcome::Of(result, message));
    } else {
      io_.err << "quibexupdateap-cli: " << message << '\n';
    }
    return ExitCodeOf(result);
  }

  // An image from a file is written only when the user confirmed it is the right one: by the
  // SHA-256 the firmware's release notes publish (--sha256), or by typing "yes" on a terminal.
  // Before any hub is touched.
  int ConfirmImage() {
    const std::string sha = Sha256Hex(*image_);
    io_.err << "quibexupdateap-cli: the image " << *options_.imageFile << ": " << image_->size()
            << " bytes, SHA-256 " << sha << '\n';
    if (options_.sha256) {
      if (*options_.sha256 == sha) return kExitOk;
      return Fail(Result::ImageNotConfirmed, "the image's SHA-256 is " + sha + ", not the " +
                                                 *options_.sha256 +
                                                 " that --sha256 gives: nothing was written");
    }
    if (io_.in == nullptr || !io_.inIsTerminal) {
      return Fail(Result::ImageNotConfirmed,
                  "an image from a file is written only once it is confirmed: give its SHA-256 "
                  "with --sha256 (as the firmware's release notes publish it), or run on a "
                  "terminal and confirm it there");
    }
    io_.err << "Write this image to the hub? Type yes to confirm: " << std::flush;
    std::string answer;
    std::getline(*io_.in, answer);
    if (answer == "yes") return kExitOk;
    return Fail(Result::ImageNotConfirmed, "not confirmed: nothing was written");
  }

  int Version() {
    const std::string sha = Sha256Hex(*image_);
    const std::string source = options_.imageFile ? *options_.imageFile : "embedded";
    // A file is known by its bytes only: those of the embedded image, or unknown.
    const std::string installs = VersionImageInstalls(*image_);
    if (options_.json) {
      io_.out << "{\"event\":\"version\",\"program\":" << JsonString(env_.version)
              << ",\"image\":" << JsonString(source) << ",\"imageBytes\":" << image_->size()
              << ",\"imageSha256\":" << JsonString(sha)
              << ",\"installs\":" << (installs.empty() ? std::string("null") : JsonString(installs))
              << "}\n";
    } else {
      io_.out << "quibexupdateap-cli " << env_.version << '\n'
              << "image: " << source << ", " << image_->size() << " bytes\n"
              << "sha256: " << sha << '\n'
              << "installs: "
              << (installs.empty() ? "unknown (the program knows the version of its embedded "
                                     "image only, and this file is another image)"
                                   : "firmware " + installs)
              << '\n';
    }
    return kExitOk;
  }

  int List() {
    const std::vector<FoundHub> hubs = FindHubs(*bus_);
    if (hubs.empty()) return Fail(Result::NoHub, "no hub attached");

    std::vector<HubSession::Status> statuses(hubs.size());
    {
      // The engine that reports nothing here: list prints one table at the end.
      std::ostringstream quiet;
      Reporter reporter(quiet, quiet, Reporter::Mode::Lines);
      std::vector<std::thread> threads;
      for (size_t i = 0; i < hubs.size(); ++i) {
        if (hubs[i].refused) continue;
        const int index = reporter.AddHub(hubs[i].Port(), hubs[i].info.path);
        threads.emplace_back([&, i, index] {
          HubSession session(ViewOf(bus_, hubs[i]), image_, reporter, index);
          statuses[i] =
              session.Query(FromSeconds(options_.timeoutSeconds.value_or(kListTimeoutSeconds)));
        });
      }
      for (std::thread& thread : threads) thread.join();
    }

    int code = kExitOk;
    std::ostringstream table;
    table << std::left << std::setw(24) << "PORT" << std::setw(28) << "PATH" << std::setw(13)
          << "MODE" << std::setw(9) << "VERSION"
          << "SERIAL\n";
    for (size_t i = 0; i < hubs.size(); ++i) {
      const FoundHub& hub = hubs[i];
      const HubSession::Status& status = statuses[i];
      const std::string problem =
          hub.refused ? RefusedMessage(*hub.refused, hub.info.path, hub.refusedReason)
                      : std::string();
      const std::string mode = hub.refused           ? std::string("-")
                               : status.mode.empty() ? std::string("no answer")
                                                     : status.mode;
      if (hub.refused) {
        code = std::max(code, ExitCodeOf(Result::Unopenable));
      } else if (status.mode.empty()) {
        code = std::max(code, ExitCodeOf(Result::Silent));
      }
      if (options_.json) {
        io_.out << "{\"port\":" << JsonString(hub.Port())
                << ",\"path\":" << JsonString(hub.info.path)
                << ",\"event\":\"hub\",\"mode\":" << JsonString(hub.refused ? "" : status.mode)
                << ",\"version\":" << JsonString(status.version)
                << ",\"serial\":" << JsonString(hub.serial) << ",\"error\":" << JsonString(problem)
                << "}\n";
      } else {
        table << std::setw(24) << hub.Port() << std::setw(28) << hub.info.path << std::setw(13)
              << mode << std::setw(9) << (status.version.empty() ? "-" : status.version)
              << (hub.serial.empty() ? "-" : hub.serial);
        if (!problem.empty()) table << "  cannot be opened: " << problem;
        table << '\n';
        if (options_.verbosity > 0) table << Details(hub);
      }
    }
    if (!options_.json) io_.out << table.str();
    return code;
  }

  // list --verbose: what a hub owner sends us about a hub.
  std::string Details(const FoundHub& hub) {
    std::ostringstream text;
    text << "  path: " << hub.info.path << '\n'
         << "  USB location: " << (hub.info.location.empty() ? "-" : hub.info.location) << '\n';
    if (hub.info.ids) {
      char ids[32];
      std::snprintf(ids, sizeof ids, "%04X:%04X", hub.info.ids->vendorId, hub.info.ids->productId);
      text << "  IDs: " << ids << '\n';
    }
    const std::optional<platform::HidInterfaceDetails> details = bus_->Describe(hub.info.path);
    if (!details) return text.str() + "  (the system tells nothing more about it)\n";
    text << "  manufacturer: \"" << details->manufacturer << "\", product: \"" << details->product
         << "\", serial: \"" << details->serial << "\"\n";
    if (details->reportDescriptor.empty()) return text.str() + "  report descriptor: unknown\n";
    text << "  report descriptor (" << details->reportDescriptor.size()
         << " bytes): " << device::HexBytes(details->reportDescriptor) << '\n'
         << "  reports: " << details->reports << '\n'
         << "  matches: "
         << (details->mismatch.empty() ? std::string("yes") : "no, " + details->mismatch) << '\n';
    return text.str();
  }

  // The hubs that the options pick among `hubs`.
  std::vector<FoundHub> Select(const std::vector<FoundHub>& hubs) const {
    std::vector<FoundHub> picked;
    for (const FoundHub& hub : hubs) {
      if (options_.port && hub.info.location != *options_.port) continue;
      if (options_.path && hub.info.path != *options_.path) continue;
      if (options_.serial && hub.serial != *options_.serial) continue;
      picked.push_back(hub);
    }
    if (options_.all || picked.empty()) return picked;
    // As the dialog does: the first hub that opens, else the first that does not.
    for (const FoundHub& hub : picked) {
      if (!hub.refused) return {hub};
    }
    return {picked.front()};
  }

  // `update` names no hub while several are attached: writing to the first one found could hit
  // the wrong one. Nothing is written; the hubs are listed for the user to pick.
  bool NeedsChoice(const std::vector<FoundHub>& found) const {
    return !options_.all && !options_.port && !options_.path && !options_.serial &&
           found.size() > 1;
  }

  int AskWhichHub(const std::vector<FoundHub>& found) {
    std::string ports;
    for (const FoundHub& hub : found) ports += (ports.empty() ? "" : ", ") + hub.Port();
    const std::string message = std::to_string(found.size()) + " hubs are attached (" + ports +
                                "); name one with --port, --path or --serial, or update them all "
                                "with --all";
    if (!options_.json) {
      io_.err << "quibexupdateap-cli: " << message << '\n';
      for (const FoundHub& hub : found) {
        io_.err << "  --port " << hub.Port() << "    (" << hub.info.path
                << (hub.serial.empty() ? "" : ", serial " + hub.serial) << ")\n";
      }
      return ExitCodeOf(Result::SeveralHubs);
    }
    return Fail(Result::SeveralHubs, message);
  }

  // The port of a hub that is not listed but whose lock another program holds (the port asked
  // for, or with none any); "" when there is none.
  std::string HeldElsewhere() {
    if (!locks_) return {};
    if (options_.port) return locks_->IsTaken(*options_.port) ? *options_.port : std::string();
    const std::vector<std::string> held = locks_->HeldNames();
    return held.empty() ? std::string() : held.front();
  }

  int Update() {
    const Clock::time_point waitEnd = Clock::now() + FromSeconds(options_.waitSeconds);
    std::vector<FoundHub> found;
    std::vector<FoundHub> targets;
    bool toldWait = false;
    for (;;) {
      found = FindHubs(*bus_);
      targets = Select(found);
      const bool anyOpens = std::any_of(targets.begin(), targets.end(),
                                        [](const FoundHub& hub) { return !hub.refused; });
      if (anyOpens || Clock::now() >= waitEnd) break;
      // A wait that says nothing cannot be told from a program that hangs.
      if (!toldWait && options_.verbosity >= 0 && !options_.json) {
        io_.err << "quibexupdateap-cli: waiting up to " << SecondsText(options_.waitSeconds)
                << " for " << (targets.empty() ? "a hub" : "the hub to open")
                << " (Ctrl-C ends the wait)\n"
                << std::flush;
        toldWait = true;
      }
      if (InterruptRequested()) {
        return Fail(Result::Interrupted, "interrupted while waiting for a hub");
      }
      platform::Pause(kLookPauseMs);
    }
    if (NeedsChoice(found)) return AskWhichHub(found);
    if (targets.empty()) {
      // A hub leaves the bus on each mode change of another program's update: it is busy, not
      // absent.
      if (const std::string busy = HeldElsewhere(); !busy.empty()) {
        return Fail(Result::Busy,
                    "another program is updating the hub on port " + busy +
                        " (it is off the bus while it changes mode); nothing was written: run "
                        "update again once it has finished");
      }
      std::string where = "no hub found";
      if (options_.port) where = "no hub found on port " + *options_.port;
      if (options_.path) where = "no hub found at " + *options_.path;
      if (options_.serial) {
        where = "no hub found with the serial string \"" + *options_.serial + "\"";
      }
      if (options_.waitSeconds > 0) where += " within " + SecondsText(options_.waitSeconds);
      if (options_.serial && !found.empty()) {
        std::string serials;
        for (const FoundHub& hub : found) {
          serials += (serials.empty() ? "" : ", ") +
                     (hub.serial.empty() ? hub.Port() + " has none" : "\"" + hub.serial + "\"");
        }
        where += " (attached: " + serials + ")";
      }
      return Fail(Result::NoHub, where);
    }

    TellTargets(targets);
    Reporter reporter(io_.out, io_.err, ReportMode());
    reporter.SetVerbosity(options_.verbosity);
    if (io_.terminalSize) reporter.SetTerminal(io_.terminalSize);
    std::vector<HubOutcome> outcomes(targets.size());
    std::vector<int> indexes;
    for (const FoundHub& hub : targets)
      indexes.push_back(reporter.AddHub(hub.Port(), hub.info.path));

    // Each hub is judged on its own, by what it reports once its engine has asked it.
    const SkipRule skip = SkipRule::For(*image_, options_.reinstall);
    // One hold for the whole process, from the first block written to any hub until the last
    // hub's write has ended. Simulated hubs need none.
    platform::SharedSleepInhibitor sleep(!lab_ && env_.systemSleep
                                             ? env_.systemSleep()
                                             : std::shared_ptr<platform::SleepInhibitor>());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].refused) {
        outcomes[i] = HubOutcome::Of(
            Result::Unopenable,
            RefusedMessage(*targets[i].refused, targets[i].info.path, targets[i].refusedReason));
        reporter.Outcome(indexes[i], outcomes[i], targets[i].info.path);
        continue;
      }
      threads.emplace_back([&, i] {
        HubSession session(ViewOf(bus_, targets[i]), image_, reporter, indexes[i], locks_,
                           sleep.Share());
        outcomes[i] = session.Update(
            FromSeconds(options_.timeoutSeconds.value_or(kUpdateTimeoutSeconds)), skip);
      });
    }
    for (std::thread& thread : threads) thread.join();
    reporter.Finish();

    int code = kExitOk;
    for (const HubOutcome& outcome : outcomes) code = std::max(code, outcome.exitCode());
    if (!options_.json) Summary(targets, outcomes);
    return code;
  }

  // Until stopped: every hub plugged in is updated once per plug.
  int Station() {
    if (options_.verbosity >= 0 && !options_.json) {
      io_.err << "quibexupdateap-cli: station: updating every hub plugged in; Ctrl-C ends it "
                 "(a hub being written is finished first)\n";
    }
    // The hubs' own progress: on a terminal one row for each hub at work, with the counts below
    // (each hub's line goes to stdout above them as it ends); otherwise lines on stderr with -v,
    // and without it only what the user must know now (an interrupt that waits for a write).
    const bool rows = io_.errIsTerminal && !options_.json && options_.verbosity >= 0;
    Reporter progress(io_.out, io_.err, rows ? Reporter::Mode::Bars : Reporter::Mode::Lines);
    progress.SetVerbosity(options_.verbosity > 0 && !options_.json ? options_.verbosity : -1);
    if (rows) {
      progress.SetStationRows(true);
      if (io_.terminalSize) progress.SetTerminal(io_.terminalSize);
    }
    StationSetup setup;
    setup.bus = bus_;
    setup.locks = locks_;
    setup.image = image_;
    setup.timeout = FromSeconds(options_.timeoutSeconds.value_or(kUpdateTimeoutSeconds));
    setup.out = &io_.out;
    setup.err = &io_.err;
    setup.json = options_.json;
    setup.progress = &progress;
    setup.logFile = options_.logFile.value_or("");
    setup.metricsFile = options_.metricsFile.value_or("");
    setup.skip = SkipRule::For(*image_, options_.reinstall);
    // One hold for the whole station while any hub is written. Simulated hubs need none.
    setup.sleep = std::make_shared<platform::SharedSleepInhibitor>(
        !lab_ && env_.systemSleep ? env_.systemSleep()
                                  : std::shared_ptr<platform::SleepInhibitor>());
    return RunStation(setup);
  }

  void Summary(const std::vector<FoundHub>& targets, const std::vector<HubOutcome>& outcomes) {
    std::vector<std::string> failed;
    size_t upToDate = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
      const HubOutcome& outcome = outcomes[i];
      const std::string port = targets[i].Port();
      if (outcome.result == Result::UpToDate) {
        io_.out << port << ": already up to date, " << outcome.version << '\n';
        ++upToDate;
        continue;
      }
      io_.out << port << ": " << outcome.word();
      if (outcome.exitCode() == kExitOk) {
        io_.out << ", " << VersionChange(outcome);
      } else {
        failed.push_back(port + " (" + outcome.word() + ")");
      }
      if (!outcome.message.empty()) io_.out << ": " << outcome.message;
      io_.out << '\n';
    }
    if (targets.size() > 1) {
      io_.out << (targets.size() - failed.size() - upToDate) << " of " << targets.size()
              << " hubs updated";
      if (upToDate > 0) io_.out << ", " << upToDate << " already up to date";
      if (!failed.empty()) {
        io_.out << "; not updated: ";
        for (size_t i = 0; i < failed.size(); ++i) io_.out << (i ? ", " : "") << failed[i];
      }
      io_.out << '\n';
    }
  }

  const Options& options_;
  const CliIo& io_;
  const CliEnvironment& env_;
  ImageBytes image_;
  std::shared_ptr<platform::HidBus> bus_;
  std::shared_ptr<platform::HubLocks> locks_;
  std::shared_ptr<device::HidTrace> trace_;
  // The simulated hubs live as long as the run that uses them.
  std::shared_ptr<SimLab> lab_;
  std::shared_ptr<sim::ReplayBus> replay_;
};

// A usage error: a line for the user on stderr and, when the arguments ask for JSON, the outcome
// line a script reads on stdout.
int UsageError(std::span<const std::string> args, const std::string& error, const CliIo& io) {
  if (AsksForJson(args)) {
    Reporter(io.out, io.err, Reporter::Mode::Json)
        .GlobalOutcome(HubOutcome::Of(Result::Usage, error));
  }
  io.err << "quibexupdateap-cli: " << error << "\n"
         << "Try 'quibexupdateap-cli help'.\n";
  return ExitCodeOf(Result::Usage);
}

}  // namespace

int RunCli(std::span<const std::string> args, const CliIo& io, const CliEnvironment& env) {
  const ParsedArgs parsed = ParseArgs(args);
  int code =
      parsed.options ? Runner(*parsed.options, io, env).Run() : UsageError(args, parsed.error, io);
  // Everything for stdout written out, or the reader (a script, a file) holds less than the
  // program said, which it must learn from the exit code. For std::cout the flush reaches the C
  // library's stream, whose failed writes (a full disk, a reader gone) show here.
  io.out.flush();
  if (!io.out.good()) {
    io.err << "quibexupdateap-cli: cannot write to standard output\n";
    code = CodeWithOutputLost(code);
  }
  return code;
}

}  // namespace qx::cli
