include(CMakePackageConfigHelpers)

# Components, one per Debian package: the shared library (library), what building against it
# takes (development), and everything else (application, the default).
install(TARGETS kmdevice EXPORT kmdeviceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY platform DeviceSearch
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kmdevice COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(EXPORT kmdeviceTargets NAMESPACE kmdevice::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kmdevice COMPONENT development)
configure_package_config_file(cmake/kmdeviceConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kmdeviceConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kmdevice)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kmdeviceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kmdeviceConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kmdeviceConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kmdevice COMPONENT development)
