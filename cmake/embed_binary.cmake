# Writes INPUT as a C++ byte array into OUTPUT: qx::res::kFirmwareImage.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from res/firmware.bin; do not edit.\n#include <cstddef>\n#include <cstdint>\nnamespace qx::res {\nextern const uint8_t kFirmwareImage[];\nextern const std::size_t kFirmwareImageSize;\nconst uint8_t kFirmwareImage[] = {\n${bytes}\n};\nconst std::size_t kFirmwareImageSize = ${size};\n}  // namespace qx::res\n")
