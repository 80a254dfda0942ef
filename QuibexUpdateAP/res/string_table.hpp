// The program's string table as the Linux build carries it: the same string blocks that the
// Windows resource compiler makes from the resource script, generated from res/strings.tsv.
#pragma once

#include <cstdint>
#include <span>

#include "platform/system/lang.hpp"

namespace qx::res {

using platform::StringBlockResource;

// Every block of every language, ordered by block id, then language id.
std::span<const StringBlockResource> StringBlockResources();

}  // namespace qx::res
