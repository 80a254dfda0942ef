# The Windows build, included by QuibexUpdateAP/CMakeLists.txt: the resources that every
# executable carries, the system libraries of the Windows backends, the program and the demo.

# The manifest names the processor architecture of the build.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QX_MANIFEST_ARCH amd64)
else()
  set(QX_MANIFEST_ARCH x86)
endif()
set(QX_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/res/QuibexUpdateAP.manifest.in
               ${QX_GENERATED_DIR}/QuibexUpdateAP.manifest @ONLY)

# The resource script with the dialog template, icon group, firmware image, version block,
# manifest and the generated string tables. The program looks its resources up in its own
# executable, so every executable links the compiled script: the program, the demo and every
# test program (linked through qx_res).
add_library(qx_win_resources OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/res/QuibexUpdateAP.rc)
target_include_directories(qx_win_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/res
                                                    ${QX_GENERATED_DIR})
add_dependencies(qx_win_resources qx_res_strings_rc qx_res_dialog_rc)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/res/QuibexUpdateAP.rc PROPERTIES
  OBJECT_DEPENDS "${QX_STRINGS_RC};${QX_DIALOG_RC};${QX_FIRMWARE_BIN};${CMAKE_CURRENT_SOURCE_DIR}/res/icon/QuibexUpdateAP.ico;${QX_GENERATED_DIR}/QuibexUpdateAP.manifest;${QX_GENERATED_DIR}/version.hpp")

# Each executable's version block (res/version.rc.in): what Explorer's details, Task Manager and
# the installer detection read. `original_filename` is the name the executable is shipped under.
function(qx_win32_version_resource target description original_filename)
  set(QX_VERSION_TARGET ${target})
  set(QX_VERSION_DESCRIPTION ${description})
  set(QX_VERSION_ORIGINAL_FILENAME ${original_filename})
  set(QX_VERSION_INTERNAL_NAME ${target})
  set(QX_VERSION_COMPANY "QuibexUpdateAP developers")
  set(rc ${QX_GENERATED_DIR}/version_${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/QuibexUpdateAP/res/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QX_GENERATED_DIR}/version.hpp)
endfunction()

# SetupAPI for the HID backend, the common controls for the progress bar, COM for the taskbar
# button's progress; user32, gdi32 and kernel32 come by default. HID.DLL is not imported but
# loaded from the system directory at run time (platform/hid/hid_dll_win32.hpp): every DLL the
# executables import is a known DLL or, as the common controls are through the manifest, taken
# from the system's side-by-side store.
target_link_libraries(qx_platform PUBLIC setupapi comctl32 ole32 uuid)
target_link_libraries(qx_res INTERFACE $<TARGET_OBJECTS:qx_win_resources>)

# Windows GUI programs (-mwindows) with a wide entry point; the demo is the same main on the
# simulated hub.
add_executable(QuibexUpdateAP WIN32 main_win32.cpp)
target_link_libraries(QuibexUpdateAP PRIVATE qx_ui)
target_link_options(QuibexUpdateAP PRIVATE -municode)

add_executable(QuibexUpdateAP-demo WIN32 main_win32.cpp)
target_compile_definitions(QuibexUpdateAP-demo PRIVATE QX_DEMO)
target_link_libraries(QuibexUpdateAP-demo PRIVATE qx_ui qx_sim)
target_link_options(QuibexUpdateAP-demo PRIVATE -municode)

qx_release_binaries(QuibexUpdateAP QuibexUpdateAP-demo)

# The .zip holds the program of each build under a name that tells the two apart.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QX_WIN32_PROGRAM_NAME QuibexUpdateAP-x64.exe)
else()
  set(QX_WIN32_PROGRAM_NAME QuibexUpdateAP-x86.exe)
endif()
qx_win32_version_resource(QuibexUpdateAP "QuibexUpdateAP firmware updater for the Android AOA/OTG HUB"
                          ${QX_WIN32_PROGRAM_NAME})
qx_win32_version_resource(QuibexUpdateAP-demo "QuibexUpdateAP demo on a simulated hub"
                          QuibexUpdateAP-demo.exe)
install(PROGRAMS $<TARGET_FILE:QuibexUpdateAP> DESTINATION . RENAME ${QX_WIN32_PROGRAM_NAME})
