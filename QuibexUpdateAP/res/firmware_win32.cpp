// The firmware image of the Windows build: resource IDR_FIRMWARE of type "BIN" in the program's
// own executable (res/QuibexUpdateAP.rc), located afresh on every call.
#include "platform/system/resource.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"

namespace qx::res {

std::span<const uint8_t> EmbeddedFirmwareImage() {
  // By type and id only: the image is stored under one language, which every user gets.
  return platform::FindResourceBytes(u"BIN", IDR_FIRMWARE);
}

}  // namespace qx::res
