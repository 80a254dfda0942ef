// Ctrl-C and its kin. The handlers only raise a flag; the sessions look at it and decide: a hub
// whose image is being written is never abandoned.
#pragma once

namespace qx::cli {

// What the signal and console handlers call. Async-signal-safe: one lock-free atomic store.
void RequestInterrupt() noexcept;
bool InterruptRequested() noexcept;
// For tests, and for a program that runs more than one command.
void ClearInterrupt() noexcept;

// SIGINT, SIGQUIT, SIGTERM and SIGHUP on Linux (sigaction; SIGPIPE is ignored), Ctrl-C,
// Ctrl-Break, the console window closing, logging off and shutting down on Windows
// (SetConsoleCtrlHandler): each calls RequestInterrupt instead of ending the process.
void InstallInterruptHandlers();

}  // namespace qx::cli
