# How every build compiles and links, and what a release build does to its programs: hardening,
# reproducible output, and programs stripped with their debug information kept beside them.
# Included by the top-level CMakeLists.txt before any target is defined.

# Reproducible: nothing of the folders the sources and the build happen to be in reaches the
# output (file names in debug information and in __FILE__), so two builds of the same sources
# in different folders give the same bytes. The build folder comes second: when it lies inside
# the source folder, its own mapping is the one that applies.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)

if(QX_LINUX)
  # Position-independent executables, the GOT read-only after start (full RELRO with every
  # symbol bound at start-up), stack canaries in every function with an array or an address
  # taken, and the checked variants of the C library's buffer functions where optimisation lets
  # the compiler see the sizes. The sanitizers do their own checking.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  if(NOT QX_SANITIZE)
    add_compile_options(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
elseif(WIN32)
  # ASLR (with the full 64-bit address space in 64-bit programs) and DEP, which mingw-w64's
  # linker gives by default today; said here so that it stays so. No link time in the header:
  # the same sources give the same executable.
  add_link_options(-Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
endif()

# In a release build (Release, RelWithDebInfo, MinSizeRel) the given programs are stripped after
# linking; their debug information goes into <program>.debug beside them, which a debugger finds
# through the link the stripped program keeps (with a checksum of that file).
function(qx_release_binaries)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "a release build needs objcopy to strip its programs")
  endif()
  # objcopy stamps a Windows executable it writes with the current time, unless
  # SOURCE_DATE_EPOCH names one: 0 there, as the linker leaves it.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  foreach(target IN LISTS ARGN)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}>
              $<TARGET_FILE_NAME:${target}>.debug
      COMMAND ${objcopy} --strip-all
              --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
              $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      COMMENT "Stripping ${target}; its debug information stays beside it"
      VERBATIM)
  endforeach()
endfunction()
