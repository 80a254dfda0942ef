#include "cli/run_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/cli.hpp"
#include "platform/hid.hpp"
#include "platform/hub_lock.hpp"
#include "version.hpp"

namespace qx::cli {
namespace {

// Whether a user types on standard input: only then may an image be confirmed by typing.
bool StdinIsTerminal() {
#ifdef _WIN32
  return _isatty(0) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

}  // namespace

void RunOnSystemAndExit(std::span<const std::string> args, bool errIsTerminal) {
  const CliIo io{std::cout, std::cerr, errIsTerminal, &std::cin, StdinIsTerminal()};
  CliEnvironment env;
  env.systemBus = [] { return platform::MakeSystemHidBus(); };
  env.systemLocks = [] { return platform::MakeSystemHubLocks(); };
  env.version = QX_VERSION_STRING;
  const int code = RunCli(args, io, env);

  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qx::cli
