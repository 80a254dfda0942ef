// quibexupdateap-cli on Linux: the command line over the system's hidraw devices.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "platform/hid.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
  qx::cli::InstallInterruptHandlers();
  const std::vector<std::string> args(argv + 1, argv + argc);

  const char* term = std::getenv("TERM");
  const bool terminal = isatty(STDERR_FILENO) && term && std::string(term) != "dumb";
  const qx::cli::CliIo io{std::cout, std::cerr, terminal};
  qx::cli::CliEnvironment env;
  env.systemBus = [] { return qx::platform::MakeSystemHidBus(); };
  env.version = QX_VERSION_STRING;
  const int code = qx::cli::RunCli(args, io, env);

  // The engines' workers may be anywhere (a blocking read, a wait, a pause); they end with the
  // process, before any static destructor could pull something from under them.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
