# Cross-compiles arearoll.exe for 64-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64-posix). Every library is linked in, so the program
# needs no DLL beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AREAROLL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${AREAROLL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AREAROLL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${AREAROLL_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${AREAROLL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under Wine, through a wrapper that skips them where wine64 is
# missing.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/platform/win32/wine-run.sh)
