# What `cmake --install` puts in a prefix (docs/integration.md): the plug-in and the platform
# library; the public headers, all below include/VornAclAgent; the simulation and vornacl-host,
# for an integrator's tests; and the CMake package VornAclAgent, whose imported targets are
# VornAclAgent::plugin, VornAclAgent::platform, VornAclAgent::sim and VornAclAgent::host.
#
# The component "runtime" has what a switch runs, and "devel" what a build needs besides.

include(CMakePackageConfigHelpers)

set(VORNACL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/VornAclAgent)
set(VORNACL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VornAclAgent)

target_include_directories(vornplatform INTERFACE $<INSTALL_INTERFACE:${VORNACL_INCLUDEDIR}>)
set_target_properties(vornplatform PROPERTIES EXPORT_NAME platform)
# The plug-in finds the platform library beside itself, wherever the prefix is moved.
set_target_properties(VornAclAgent PROPERTIES EXPORT_NAME plugin INSTALL_RPATH $ORIGIN)
set(targets vornplatform VornAclAgent)

install(DIRECTORY platform/ DESTINATION ${VORNACL_INCLUDEDIR} COMPONENT devel
        FILES_MATCHING PATTERN *.h)
install(FILES include/vornacl/Plugin.h ${PROJECT_BINARY_DIR}/include/vornacl/Version.h
        DESTINATION ${VORNACL_INCLUDEDIR}/vornacl COMPONENT devel)

if(VORNACL_HOST)
  set_target_properties(vornsim PROPERTIES EXPORT_NAME sim)
  set_target_properties(vornacl-host PROPERTIES EXPORT_NAME host
                                                INSTALL_RPATH $ORIGIN/${VORNACL_LIBDIR_FROM_BINDIR})
  list(APPEND targets vornsim vornacl-host)
  install(DIRECTORY sim DESTINATION ${VORNACL_INCLUDEDIR} COMPONENT devel
          FILES_MATCHING PATTERN *.h)
endif()

install(TARGETS ${targets} EXPORT VornAclAgentTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
install(EXPORT VornAclAgentTargets NAMESPACE VornAclAgent:: DESTINATION ${VORNACL_CMAKEDIR}
        COMPONENT devel)

configure_package_config_file(cmake/VornAclAgentConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VornAclAgentConfig.cmake
                              INSTALL_DESTINATION ${VORNACL_CMAKEDIR})
# A 5.x consumer takes any 5.y with y >= x: the major number is the SOVERSION.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornAclAgentConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VornAclAgentConfig.cmake
              ${PROJECT_BINARY_DIR}/VornAclAgentConfigVersion.cmake
        DESTINATION ${VORNACL_CMAKEDIR} COMPONENT devel)
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT devel)
install(DIRECTORY docs examples DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT devel)
