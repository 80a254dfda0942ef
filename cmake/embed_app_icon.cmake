# Writes the window icon's PNG images ICON_DIR/icon-{16,32,48}.png into OUTPUT as byte arrays
# behind qx::res::AppIconPng (res/app_icon.hpp).
cmake_minimum_required(VERSION 3.25)

set(out "// Generated from res/icon by cmake/embed_app_icon.cmake; do not edit.\n")
string(APPEND out "#include \"res/app_icon.hpp\"\n\nnamespace qx::res {\nnamespace {\n")
set(cases "")
foreach(size 16 32 48)
  file(READ "${ICON_DIR}/icon-${size}.png" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  string(APPEND out "\nconstexpr uint8_t kIcon${size}[] = {\n${bytes}\n};\n")
  string(APPEND cases "    case ${size}: return kIcon${size};\n")
endforeach()
string(APPEND out "\n}  // namespace\n\nstd::span<const uint8_t> AppIconPng(int size) {\n")
string(APPEND out "  switch (size) {\n${cases}  }\n  return {};\n}\n\n}  // namespace qx::res\n")
file(WRITE "${OUTPUT}" "${out}")
