#include "cli/run_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "cli/terminal.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/hub_lock.hpp"
#include "platform/system/power.hpp"
#include "version.hpp"

namespace qx::cli {
namespace {

void (*beforeExit)() = nullptr;

}  // namespace

void SetBeforeExit(void (*restore)()) { beforeExit = restore; }

void RunOnSystemAndExit(std::span<const std::string> args, bool errIsTerminal) {
  CliIo io{std::cout, std::cerr, errIsTerminal, &std::cin, platform::StdinIsTerminal()};
  if (errIsTerminal) io.terminalSize = StderrTerminalSize;
  CliEnvironment env;
  env.systemBus = [] { return platform::MakeSystemHidBus(); };
  env.systemLocks = [] { return platform::MakeSystemHubLocks(); };
  env.systemSleep = [] { return platform::MakeConsoleSleepInhibitor(); };
  env.version = QX_VERSION_STRING;
  const int code = RunCli(args, io, env);

  std::cerr.flush();
  std::fflush(nullptr);
  if (beforeExit) beforeExit();
  // A console handler that held the end of the session off until now may let it go: the process
  // ends here either way.
  RunEnded();
  std::_Exit(code);
}

}  // namespace qx::cli
