// quibexupdateap-cli on Linux: the command line over the system's hidraw devices.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/interrupt.hpp"
#include "cli/run_system.hpp"

int main(int argc, char** argv) {
  qx::cli::InstallInterruptHandlers();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* term = std::getenv("TERM");
  const bool terminal = isatty(STDERR_FILENO) && term && std::string(term) != "dumb";
  qx::cli::RunOnSystemAndExit(args, terminal);
}
