# Install rules: header, library, CMake package (tarnolim::tarnolim) and pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS tarnolim EXPORT tarnolimTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tarnolim.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TARNOLIM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnolim)
install(EXPORT tarnolimTargets NAMESPACE tarnolim:: DESTINATION ${TARNOLIM_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarnolimConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarnolimConfig.cmake INSTALL_DESTINATION ${TARNOLIM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnolimConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnolimConfig.cmake ${PROJECT_BINARY_DIR}/tarnolimConfigVersion.cmake
  DESTINATION ${TARNOLIM_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/tarnolim.pc.in ${PROJECT_BINARY_DIR}/tarnolim.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnolim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
