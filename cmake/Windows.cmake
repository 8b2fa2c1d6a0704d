# The Windows x86-64 build (mingw-w64): platform sources, system libraries, and the
# DLL with exactly the nine exports. Included from the top CMakeLists.txt when WIN32.

# Every program and the DLL carry their C and C++ runtimes (libgcc, libstdc++,
# winpthread, zlib), so that they import system DLLs only.
add_link_options(-static)
# Programs beside the DLL, so that they find it when run.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bin)

# C99 printf and scanf (%zu, %lld) everywhere, matching the format checks.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# The POSIX twins and the GSS-API backend stay out; *_win.cpp and *_sspi.cpp come in.
list(FILTER ZARV_SOURCES EXCLUDE REGEX ".*_posix\\.cpp$")
list(FILTER ZARV_SOURCES EXCLUDE REGEX ".*/security_gss\\.cpp$")

# GoogleTest from the sources Debian's googletest package ships.
if(ZARV_TESTS AND NOT TARGET GTest::gtest)
  set(ZARV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZARV_GTEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# Called once zarvcore and ZarvComm exist.
macro(zarv_windows_targets)
  # WS2_32 sockets, WINMM timeGetTime, SECUR32 SSPI, BCRYPT digest and random bytes.
  target_link_libraries(zarvcore PUBLIC ws2_32 winmm secur32 bcrypt)
  # Our own programs link the static library: no dllimport in the public header.
  target_compile_definitions(zarvcore INTERFACE ZARV_STATIC)
  # Windows 7 API level: GetTickCount64, CreateTimerQueueTimer, GetModuleHandleExA.
  target_compile_definitions(zarvcore PUBLIC _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

  target_sources(ZarvComm PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/api/ZarvComm.def)
  target_link_libraries(ZarvComm PRIVATE -Wl,--whole-archive zarvcore -Wl,--no-whole-archive)
  target_link_options(ZarvComm PRIVATE -Wl,--no-undefined -Wl,--exclude-all-symbols)
  # ZarvComm.dll and its import library ZarvComm.dll.a for hosts that link it.
  set_target_properties(ZarvComm PROPERTIES PREFIX "" IMPORT_PREFIX "" C_VISIBILITY_PRESET hidden)
endmacro()
