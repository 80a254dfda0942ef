// quibexupdateap-cli as a library: parses the arguments, runs the command on the system's hubs
// or on simulated ones, writes to the given streams and returns the exit code. The programs'
// mains only set up the streams, the interrupt handlers and the system's bus.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "cli/terminal.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/hub_lock.hpp"
#include "platform/system/power.hpp"

namespace qx::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;          // a hub refused or failed the update
inline constexpr int kExitUsage = 2;           // usage error, or an invalid image
inline constexpr int kExitNoHub = 3;           // no hub found within --wait
inline constexpr int kExitUnopenable = 4;      // a hub is there but cannot be opened
inline constexpr int kExitSilent = 5;          // a hub stopped answering
inline constexpr int kExitBusy = 6;            // another program is updating a hub
inline constexpr int kExitOutputLost = 7;      // done, but stdout or the trace not written whole
inline constexpr int kExitReplayDeparted = 8;  // --replay: the run left the recording
inline constexpr int kExitInterrupted = 130;   // interrupted before any block was written

// The exit code of a run whose own code was `code` but whose output (standard output, the trace)
// was not written whole: a run that went well says that a reader missed some of it; any other
// code stays, as what happened to the hubs matters more.
constexpr int CodeWithOutputLost(int code) { return code == kExitOk ? kExitOutputLost : code; }

class SimLab;

struct CliIo {
  std::ostream& out;
  std::ostream& err;
  // Whether err is a terminal that takes cursor movements: progress bars instead of lines.
  bool errIsTerminal = false;
  // Where a typed confirmation of an image file comes from, and whether a user types there.
  std::istream* in = nullptr;
  bool inIsTerminal = false;
  // The size of err's terminal, asked before each frame of bars (unset: 80 by 24).
  std::function<TerminalSize()> terminalSize = nullptr;
};

struct CliEnvironment {
  // The system's HID bus, asked for only without --simulate. Empty: a bus with nothing on it.
  std::function<std::shared_ptr<platform::HidBus>()> systemBus;
  // Handed the simulated hubs as soon as --simulate has made them, before anything uses them.
  std::function<void(std::shared_ptr<SimLab>)> onSimulation;
  // The locks that keep two programs from writing to one hub, asked for only without --simulate.
  // Empty: locks of this process only.
  std::function<std::shared_ptr<platform::HubLocks>()> systemLocks;
  // What holds off shutdown and sleep while blocks are written, asked for once by an update
  // without --simulate; every hub's engine holds a share of it. Empty: nothing is held off.
  std::function<std::shared_ptr<platform::SleepInhibitor>()> systemSleep;
  // The program's version, as `version` prints it.
  std::string version;
};

// `args` without the program name. Output to `io.out` that could not be written whole (a full
// disk, >/dev/full, a reader gone) is told on `io.err`, and a run that went well exits
// kExitOutputLost. Worker threads of the engines may still run when this
// returns; a program ends with std::_Exit after it, the tests end their simulated hubs.
int RunCli(std::span<const std::string> args, const CliIo& io, const CliEnvironment& env);

}  // namespace qx::cli
