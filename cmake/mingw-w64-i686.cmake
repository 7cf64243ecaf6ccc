# 32-bit Windows: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(KESTRAVA_MINGW_TRIPLET i686-w64-mingw32)
set(KESTRAVA_MINGW_PROCESSOR x86)
set(KESTRAVA_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
