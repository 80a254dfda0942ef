// The size of the terminal the progress display draws on (platform/system/console.hpp).
#pragma once

#include "platform/system/console.hpp"

namespace qx::cli {

using platform::StderrTerminalSize;
using platform::TerminalSize;

}  // namespace qx::cli
