// The size of the terminal the progress display draws on.
#pragma once

namespace qx::cli {

struct TerminalSize {
  int columns = 80;
  int rows = 24;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size of the terminal on standard error, read when first asked and again after it changed
// (SIGWINCH on Linux; the console's window on Windows, read each time). {80, 24} when it cannot
// be read.
TerminalSize StderrTerminalSize();

}  // namespace qx::cli
