# Cross-build for 64-bit Windows with Debian's mingw-w64 (the -posix thread model, which has
# std::thread and std::mutex). Programs and tests run under wine through .ci/wine-run.sh.
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
set(QX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
