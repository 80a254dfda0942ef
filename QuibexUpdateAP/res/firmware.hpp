#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qx::res {

// The firmware image embedded in the program (IDR_FIRMWARE). Opaque: sent byte for byte.
std::span<const uint8_t> EmbeddedFirmwareImage();

// The version a hub reports once it runs the embedded image, as the version report is shown
// ("V01.2"). Recorded beside the image (res/firmware.version) and checked against the image's
// checksum when the program is built.
std::string_view EmbeddedFirmwareVersion();

}  // namespace qx::res
