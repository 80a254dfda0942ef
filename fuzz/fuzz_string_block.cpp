// String blocks as they come out of a resource section: 16 counted UTF-16 entries, but any
// length and any counts. Also the lookup of the program's own texts by id and language.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/texts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> block(size / 2);
  if (!block.empty()) std::memcpy(block.data(), data, block.size() * 2);
  for (int index = 0; index < 16; ++index) {
    const auto text = qx::ui::StringFromBlock(block, index);
    if (text && (text->empty() || text->size() >= block.size())) std::abort();
  }
  if (size >= 4) {
    const int id = data[0] | data[1] << 8;
    const uint16_t language = static_cast<uint16_t>(data[2] | data[3] << 8);
    if (const auto text = qx::ui::LoadResourceString(id, language); text && text->empty()) {
      std::abort();
    }
  }
  return 0;
}
