# Cross build of the Windows x86-64 DLL with Debian's mingw-w64 (posix thread model,
# which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZARV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZARV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZARV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine; Debian keeps wine64 outside PATH.
find_program(ZARV_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZARV_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARV_WINE64})
endif()
