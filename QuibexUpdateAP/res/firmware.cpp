/*
 * Returns a view over the linked-in image array and its size, copying nothing.
 */
#include "res/firmware.hpp"

#include <cstddef>

namespace qx::res {

extern const uint8_t kFirmwareImage[];
extern const std::size_t kFirmwareImageSize;

std::span<const uint8_t> EmbeddedFirmwareImage() { return {kFirmwareImage, kFirmwareImageSize}; }

}  // namespace qx::res
