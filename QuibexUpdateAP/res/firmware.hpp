#pragma once

#include <cstdint>
#include <span>

namespace qx::res {

// The firmware image embedded in the program (IDR_FIRMWARE). Opaque: sent byte for byte.
std::span<const uint8_t> EmbeddedFirmwareImage();

}  // namespace qx::res
