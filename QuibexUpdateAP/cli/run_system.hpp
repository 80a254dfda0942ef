// What both console mains do once they have their arguments: run them on the system's hubs and
// end the process.
#pragma once

#include <span>
#include <string>

namespace qx::cli {

// Runs `args` (without the program name) on the system's HID bus, writing to std::cout and
// std::cerr, and ends the process with the exit code. `errIsTerminal`: std::cerr takes cursor
// movements. The engines' workers may be anywhere (a blocking read, a wait, a pause): they end
// with the process, before any static destructor could pull something from under them.
[[noreturn]] void RunOnSystemAndExit(std::span<const std::string> args, bool errIsTerminal);

// Called once just before the process ends, after the last output: a main gives back what it
// changed outside the process (the console's code page and mode on Windows).
void SetBeforeExit(void (*restore)());

}  // namespace qx::cli
