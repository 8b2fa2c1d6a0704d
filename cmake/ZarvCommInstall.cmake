# Install rules, the CMake package (ZarvComm::ZarvComm), zarvcomm.pc and CPack.
include(CMakePackageConfigHelpers)

set(ZARV_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZarvComm)

# On Windows the import library (ZarvComm.dll.a) and the .def file (from which other
# toolchains make their own import library) go beside the DLL.
if(WIN32)
  set(ZARV_IMPLIB_DIR ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/src/api/ZarvComm.def DESTINATION ${ZARV_IMPLIB_DIR} COMPONENT development)
else()
  set(ZARV_IMPLIB_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS ZarvComm EXPORT ZarvCommTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${ZARV_IMPLIB_DIR} COMPONENT development)
# The C header, and the C++ one over it where the tree has it.
set(ZARV_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/zarvcomm.h)
if(EXISTS ${PROJECT_SOURCE_DIR}/include/zarvcomm.hpp)
  list(APPEND ZARV_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/zarvcomm.hpp)
endif()
install(FILES ${ZARV_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(ZARV_TOOLS)
  install(TARGETS zarvsim zarvtap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(NOT WIN32)
    # zarvtap finds the library installed beside it, wherever the prefix is.
    file(RELATIVE_PATH ZARV_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(zarvtap PROPERTIES INSTALL_RPATH "$ORIGIN/${ZARV_BIN_TO_LIB}")
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# find_package(ZarvComm): the exported target and a version file.
install(EXPORT ZarvCommTargets NAMESPACE ZarvComm:: DESTINATION ${ZARV_CMAKE_INSTALL_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZarvCommConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZarvCommConfig.cmake
                              INSTALL_DESTINATION ${ZARV_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZarvCommConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZarvCommConfig.cmake ${PROJECT_BINARY_DIR}/ZarvCommConfigVersion.cmake
        DESTINATION ${ZARV_CMAKE_INSTALL_DIR} COMPONENT development)

# pkg-config: paths relative to the .pc file, since `cmake --install --prefix` and the
# package both install to a prefix other than the configured one.
file(RELATIVE_PATH ZARV_PC_PREFIX_REL ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZARV_PC_PREFIX_REL "${ZARV_PC_PREFIX_REL}")
if(WIN32)
  set(ZARV_PC_LIBDIR_REL ${ZARV_IMPLIB_DIR})  # -L where the import library is
else()
  file(RELATIVE_PATH ZARV_PC_LIBDIR_REL ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
endif()
file(RELATIVE_PATH ZARV_PC_INCLUDEDIR_REL ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/zarvcomm.pc.in ${PROJECT_BINARY_DIR}/zarvcomm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarvcomm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# CPack: on Linux one .deb per component, as Debian splits a library:
#   runtime      libzarvcomm0       the shared library (libZarvComm.so.0*) and the licence
#   development  libzarvcomm-dev    the header(s), the .so link, the CMake package, zarvcomm.pc
#   tools        zarvcomm-tools     zarvsim and zarvtap
# On Windows one zip of everything: the DLL, its import library and the header(s).
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME zarvcomm)
  set(CPACK_PACKAGE_VENDOR "the ZarvComm developers")
  set(CPACK_PACKAGE_CONTACT "the ZarvComm developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library for real-time and historical market data")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES ON)
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzarvcomm${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzarvcomm-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zarvcomm-tools)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
    # The Python binding (python/CMakeLists.txt, component "python"): finds the
    # runtime package's library through the _installed.py it carries.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zarvcomm)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
    # The shlibs file (and so the symbols' package for dpkg-shlibdeps) comes with the runtime.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
    # Each package but the runtime needs the runtime of this very version.
    set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
    set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
    set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
    set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "ZarvComm market-data client library: the shared library")
    set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
        "ZarvComm market-data client library: header, CMake package and pkg-config file")
    set(CPACK_COMPONENT_TOOLS_DESCRIPTION "ZarvComm tools: the zarvsim test server and the zarvtap sample host")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION "ZarvComm market-data client library: the Python binding")
    # The dependencies are read from the binaries when the Debian tools are there.
    find_program(ZARV_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(ZARV_DPKG_SHLIBDEPS)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
      # dpkg-shlibdeps must find the runtime package's own library while the tools
      # package is made.
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
    endif()
  endif()
  include(CPack)
endif()
