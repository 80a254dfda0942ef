#include "cli/run_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.hpp"
#include "platform/hid.hpp"
#include "platform/hub_lock.hpp"
#include "version.hpp"

namespace qx::cli {

void RunOnSystemAndExit(std::span<const std::string> args, bool errIsTerminal) {
  const CliIo io{std::cout, std::cerr, errIsTerminal};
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
