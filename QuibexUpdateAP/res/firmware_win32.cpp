// The firmware image of the Windows build: resource IDR_FIRMWARE of type "BIN" in the program's
// own executable (res/QuibexUpdateAP.rc), located afresh on every call.
#include "platform/win32.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"

namespace qx::res {

std::span<const uint8_t> EmbeddedFirmwareImage() {
  // By type and id only: the image is stored under one language, which every user gets.
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDR_FIRMWARE), L"BIN");
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return {};
  // Mapped with the executable for the life of the process.
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  if (data == nullptr) return {};
  return {data, SizeofResource(module, found)};
}

}  // namespace qx::res
