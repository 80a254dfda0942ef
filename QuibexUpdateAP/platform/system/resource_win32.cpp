/*
 * Finds a resource in the running executable's module and returns a view of its mapped bytes
 * without copying; a failed step gives an empty span.
 */
#include <string>

#include "platform/system/resource.hpp"
#include "platform/system/win32.hpp"

namespace qx::platform {

std::span<const uint8_t> FindResourceBytes(std::u16string_view type, int id) {
  const HMODULE module = GetModuleHandleW(nullptr);
  // FindResourceW needs a terminated string, which a view does not promise.
  const std::wstring typeName = win32::Wide(type);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), typeName.c_str());
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return {};
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  if (data == nullptr) return {};
  return {data, SizeofResource(module, found)};
}

}  // namespace qx::platform
