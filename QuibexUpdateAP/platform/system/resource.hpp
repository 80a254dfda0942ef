// The program's own resources on Windows, where the resource compiler put them into the
// executable. Nothing Windows-specific crosses this header.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qx::platform {

// The bytes of resource `id` of the named type (a "BIN" image, say) in the program's executable,
// by type and id only, in whatever language it is stored; empty when there is none. Mapped with
// the executable for the life of the process.
std::span<const uint8_t> FindResourceBytes(std::u16string_view type, int id);

}  // namespace qx::platform
