# Cross-build for 64-bit Windows with Debian's mingw-w64 compiler (the posix
# thread model, whose runtime links in statically like the rest). Test
# programs run under wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORA_MINGW x86_64-w64-mingw32)
find_program(VELMORA_MINGW_CXX NAMES ${VELMORA_MINGW}-g++-posix ${VELMORA_MINGW}-g++ REQUIRED)
# GoogleTest's project enables C as well.
find_program(VELMORA_MINGW_CC NAMES ${VELMORA_MINGW}-gcc-posix ${VELMORA_MINGW}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_CXX})
set(CMAKE_C_COMPILER ${VELMORA_MINGW_CC})
find_program(CMAKE_RC_COMPILER NAMES ${VELMORA_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# velmora.exe needs nothing beside it but the capture library: the C++
# runtime, libgcc and the thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VELMORA_WINE NAMES wine wine64)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE})
endif()
