# Cross-building for Windows with Debian's MinGW-w64, included by mingw-w64-i686.cmake and
# mingw-w64-x86_64.cmake once they have set KESTRAVA_MINGW_TRIPLET.
#
# The -posix compilers: GCC's default win32 thread model has no std::thread or std::mutex.
# -static: the programs then import only KERNEL32, ADVAPI32 and msvcrt, no MinGW DLLs to ship.
# Wine runs the tests, so ctest works as on Linux: its loader of the target's width itself, as
# Debian's `wine` starts the 32-bit loader whenever wine32 is installed, even where the kernel
# cannot run 32-bit programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KESTRAVA_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${KESTRAVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRAVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRAVA_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRAVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(EXISTS ${KESTRAVA_WINE_LOADER})
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINELOADER=${KESTRAVA_WINE_LOADER} ${KESTRAVA_WINE_LOADER})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
