# Cross-build for 32-bit Windows with Debian's mingw-w64 (the -posix thread model, which has
# std::thread and std::mutex). Running it under wine needs a 32-bit wine (wine32).
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(QX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
