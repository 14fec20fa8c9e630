# What the Linux and the Windows install rules share for the settings library: its public
# headers, staged as an installation lays them out (install-include/xmlsettings/, target
# xmlsettings_headers, giving staged_include_dir and staged_headers), and kv_install_package,
# which installs them with the CMake package made from the config file template given.
get_target_property(xmlsettings_public_headers xmlsettings KV_PUBLIC_HEADERS)
set(staged_include_dir ${CMAKE_BINARY_DIR}/install-include)
list(TRANSFORM xmlsettings_public_headers PREPEND ${staged_include_dir}/xmlsettings/
     OUTPUT_VARIABLE staged_headers)
list(TRANSFORM xmlsettings_public_headers PREPEND ${PROJECT_SOURCE_DIR}/settings/
     OUTPUT_VARIABLE source_headers)
add_custom_command(
  OUTPUT ${staged_headers}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/settings
          -DOUTPUT_DIR=${staged_include_dir}/xmlsettings "-DHEADERS=${xmlsettings_public_headers}"
          -P ${CMAKE_CURRENT_LIST_DIR}/StageHeaders.cmake
  DEPENDS ${source_headers} ${CMAKE_CURRENT_LIST_DIR}/StageHeaders.cmake
  COMMENT "Staging the settings library's public headers"
  VERBATIM)
add_custom_target(xmlsettings_headers ALL DEPENDS ${staged_headers})

function(kv_install_package config_template)
  install(FILES ${staged_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xmlsettings
          COMPONENT Development)
  set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/xmlsettings)
  install(EXPORT xmlsettingsTargets NAMESPACE xmlsettings:: DESTINATION ${cmake_package_dir}
          COMPONENT Development)
  configure_package_config_file(${config_template}
    ${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfig.cmake
    INSTALL_DESTINATION ${cmake_package_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfig.cmake
                ${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfigVersion.cmake
          DESTINATION ${cmake_package_dir} COMPONENT Development)
endfunction()
