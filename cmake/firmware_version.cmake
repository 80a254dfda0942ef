# The firmware version the embedded image installs, from res/firmware.version: checked against
# the image's SHA-256 at configure time and compiled in as qx::res::EmbeddedFirmwareVersion().
# Both files are configure dependencies, so a change to either is seen by the next build.
function(qx_add_firmware_version target image fact)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${image} ${fact})
  file(STRINGS ${fact} lines REGEX "^[a-z0-9]+ ")
  set(version "")
  set(sha256 "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^version (.*)$")
      set(version "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^sha256 ([0-9a-f]+)$")
      set(sha256 "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT version MATCHES "^V[0-9A-F][0-9A-F]+\\.[0-9A-F]C?$")
    message(FATAL_ERROR "${fact}: \"version\" must be a version as the hub reports it "
                        "(V01.2), not \"${version}\"")
  endif()
  file(SHA256 ${image} actual)
  if(NOT sha256 STREQUAL actual)
    message(FATAL_ERROR "${fact} describes the image with SHA-256 \"${sha256}\", but ${image} "
                        "has ${actual}: record the version the new image installs and its "
                        "SHA-256 there")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/firmware_version.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from res/firmware.version; do not edit.
#include \"res/firmware.hpp\"

namespace qx::res {

std::string_view EmbeddedFirmwareVersion() { return \"@version@\"; }

}  // namespace qx::res
" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
