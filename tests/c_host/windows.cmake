# Host programs under wine that load the DLL many times (included from tests/CMakeLists.txt on Windows).
# ZarvCycles.dll: the library with one more export that shortens the timers for them.
add_library(zarv_cycles_dll SHARED ${CMAKE_CURRENT_SOURCE_DIR}/c_host/cycles_dll.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/c_host/cycles_dll.def)
set_target_properties(zarv_cycles_dll PROPERTIES OUTPUT_NAME ZarvCycles PREFIX "" IMPORT_PREFIX "")
target_compile_options(zarv_cycles_dll PRIVATE ${ZARV_WARNINGS})
target_link_libraries(zarv_cycles_dll PRIVATE -Wl,--whole-archive zarvcore -Wl,--no-whole-archive)
target_link_options(zarv_cycles_dll PRIVATE -Wl,--no-undefined -Wl,--exclude-all-symbols)

add_executable(zarv_dll_cycles ${CMAKE_CURRENT_SOURCE_DIR}/c_host/dll_cycles_win.c)
target_include_directories(zarv_dll_cycles PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(zarv_dll_cycles PRIVATE -std=c99 ${ZARV_WARNINGS})
add_dependencies(zarv_dll_cycles zarv_cycles_dll)

foreach(mode_cycles "unload;200" "memory;1000")
  list(GET mode_cycles 0 mode)
  list(GET mode_cycles 1 cycles)
  add_test(NAME dll_cycles_${mode}
           COMMAND /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/c_host/dll_cycles.sh ${mode} ${cycles}
                   ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zarv_dll_cycles>
                   $<TARGET_FILE:zarv_cycles_dll> ${host_sim} ${host_sim_runner})
  set_tests_properties(dll_cycles_${mode} PROPERTIES LABELS c_host TIMEOUT 200)
endforeach()
