// Ctrl-C and its kin. The handlers only raise a flag; the sessions look at it and decide: a hub
// whose image is being written is never abandoned.
#pragma once

#include "platform/system/console.hpp"

namespace qx::cli {

// What the signal and console handlers call. Async-signal-safe: one lock-free atomic store.
void RequestInterrupt() noexcept;
bool InterruptRequested() noexcept;
// For tests, and for a program that runs more than one command: also forgets RunEnded.
void ClearInterrupt() noexcept;

// The command has ended (a write in progress with it): a handler that waits for that returns.
// The program calls it once, just before it ends itself.
void RunEnded();
// Blocks until RunEnded. For the handlers of events after which the system ends the process.
void WaitForRunEnd();

// SIGINT, SIGQUIT, SIGTERM and SIGHUP on Linux (sigaction; SIGPIPE is ignored), Ctrl-C,
// Ctrl-Break, the console window closing, logging off and shutting down on Windows
// (SetConsoleCtrlHandler): each calls RequestInterrupt instead of ending the process.
void InstallInterruptHandlers();
// What those handlers call: RequestInterrupt, and WaitForRunEnd for the events after which the
// system ends the process.
platform::InterruptHooks ConsoleHooks();

}  // namespace qx::cli
