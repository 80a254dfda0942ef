#include "cli/run_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.hpp"
#include "cli/terminal.hpp"
#include "platform/hid.hpp"
#include "version.hpp"

namespace qx::cli {
namespace {

void (*beforeExit)() = nullptr;

// Everything for stdout written out: `code`; otherwise the reader (a script, a file) holds
// less than the program said, which it must learn from the exit code.
int CheckedStandardOutput(int code) {
  std::cout.flush();
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good();
  if (written) return code;
  std::cerr << "quibexupdateap-cli: cannot write to standard output\n";
  return kExitUsage;
}

}  // namespace

void SetBeforeExit(void (*restore)()) { beforeExit = restore; }

void RunOnSystemAndExit(std::span<const std::string> args, bool errIsTerminal) {
  CliIo io{std::cout, std::cerr, errIsTerminal};
  if (errIsTerminal) io.terminalSize = StderrTerminalSize;
  CliEnvironment env;
  env.systemBus = [] { return platform::MakeSystemHidBus(); };
  env.version = QX_VERSION_STRING;
  const int code = CheckedStandardOutput(RunCli(args, io, env));

  std::cerr.flush();
  std::fflush(nullptr);
  if (beforeExit) beforeExit();
  std::_Exit(code);
}

}  // namespace qx::cli
