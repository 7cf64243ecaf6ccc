# 64-bit Windows: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(KESTRAVA_MINGW_TRIPLET x86_64-w64-mingw32)
set(KESTRAVA_MINGW_PROCESSOR AMD64)
set(KESTRAVA_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
