# Install rules, the CMake package (ZarvComm::ZarvComm), zarvcomm.pc and CPack.
include(CMakePackageConfigHelpers)

set(ZARV_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZarvComm)

install(TARGETS ZarvComm EXPORT ZarvCommTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/zarvcomm.h ${PROJECT_SOURCE_DIR}/include/zarvcomm.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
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
file(RELATIVE_PATH ZARV_PC_LIBDIR_REL ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH ZARV_PC_INCLUDEDIR_REL ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/zarvcomm.pc.in ${PROJECT_BINARY_DIR}/zarvcomm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarvcomm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# CPack: a .deb on Linux; the Windows build adds its zip here.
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
  else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    # The dependencies are read from the binaries when the Debian tools are there.
    find_program(ZARV_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(ZARV_DPKG_SHLIBDEPS)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
  endif()
  include(CPack)
endif()
