# What `cmake --install` puts where in the Windows build, and the ZIP archive CPack makes of the
# programs. Included at the end of the top-level CMakeLists.txt instead of Install.cmake.
#
#   bin/                        KVCmd.exe, AddRecordToVantrelServerXml.exe, xmlsettings.exe,
#                               linked statically (C and C++ runtime, libxml2): no DLLs beside
#   lib/libxmlsettings.a        the settings library with the platform layer inside
#   include/xmlsettings/        its public headers
#   lib/cmake/xmlsettings/      the CMake package (xmlsettings::xmlsettings_static)
#   lib/libxml2.a, include/libxml2/, lib/cmake/libxml2-*/
#                               the static libxml2 the library was built with, which a consumer
#                               links too
# Components: Runtime (the programs) and Development (the rest). KVCmd drives whatever KVAPI.dll
# and KVPLAYERAPI.dll are installed beside it; none is part of this build's installation.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS KVCmd AddRecordToVantrelServerXml xmlsettings_command
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# ---- The settings library, static, with the platform layer's objects inside ----
include(${CMAKE_CURRENT_LIST_DIR}/SettingsPackage.cmake)

add_library(xmlsettings_static STATIC $<TARGET_OBJECTS:xmlsettings> $<TARGET_OBJECTS:kv_platform>)
set_target_properties(xmlsettings_static PROPERTIES
  OUTPUT_NAME xmlsettings EXPORT_NAME xmlsettings_static
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/install-lib)
add_dependencies(xmlsettings_static xmlsettings_headers)
# libxml2 is the one built by scripts/bootstrap here and the installed copy for a consumer.
target_link_libraries(xmlsettings_static PRIVATE
  $<BUILD_INTERFACE:PkgConfig::LIBXML2> $<INSTALL_INTERFACE:LibXml2::LibXml2>
  ole32 advapi32 shell32 user32)
target_include_directories(xmlsettings_static INTERFACE
  $<BUILD_INTERFACE:${staged_include_dir}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(xmlsettings_static INTERFACE cxx_std_20)

install(TARGETS xmlsettings_static EXPORT xmlsettingsTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
get_target_property(libxml2_archive LibXml2::LibXml2 IMPORTED_LOCATION_RELEASE)
get_filename_component(libxml2_prefix ${libxml2_archive} DIRECTORY)
get_filename_component(libxml2_prefix ${libxml2_prefix} DIRECTORY)
install(DIRECTORY ${libxml2_prefix}/lib/ DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        FILES_MATCHING PATTERN "libxml2.a" PATTERN "*.cmake" PATTERN "pkgconfig" EXCLUDE)
install(DIRECTORY ${libxml2_prefix}/include/libxml2 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development)

kv_install_package(${CMAKE_CURRENT_LIST_DIR}/xmlsettingsConfigWindows.cmake.in)

# ---- cpack -G ZIP: the programs ----
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kvcmd-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kvcmd-suite-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
include(CPack)
