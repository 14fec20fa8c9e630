# What `cmake --install` puts where, and the Debian packages CPack builds from it. Included at
# the end of the top-level CMakeLists.txt, so every target it names exists by then.
#
#   <libdir>/kvcmd/       KVCmd, regsvr32, the recorder and player servers, the recorder: KVCmd
#                         finds regsvr32 and the servers beside itself
#   <bindir>/KVCmd        a relative symbolic link to <libdir>/kvcmd/KVCmd
#   <bindir>/             AddRecordToVantrelServerXml, xmlsettings
#   <libdir>/             libxmlsettings.so.* and libxmlsettings.a, with the platform layer inside
#   <includedir>/xmlsettings/   the settings library's public headers
#   <libdir>/cmake/xmlsettings/ the CMake package (find_package(xmlsettings CONFIG))
#   <libdir>/pkgconfig/xmlsettings.pc
#   <mandir>/man1/        the manual pages
# Components: Runtime (programs, shared library, manual pages) and Development (the rest).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)

set(KV_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/kvcmd)

# ---- Programs ----
install(TARGETS KVCmd regsvr32 RUNTIME DESTINATION ${KV_PROGRAM_DIR} COMPONENT Runtime)
foreach(server kvapi kvplayerapi)
  if(TARGET ${server})
    install(TARGETS ${server} LIBRARY DESTINATION ${KV_PROGRAM_DIR} COMPONENT Runtime)
  endif()
endforeach()
if(TARGET kvrecorder)
  install(TARGETS kvrecorder RUNTIME DESTINATION ${KV_PROGRAM_DIR} COMPONENT Runtime)
endif()
install(TARGETS AddRecordToVantrelServerXml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT Runtime)
if(TARGET xmlsettings_command)
  install(TARGETS xmlsettings_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/xmlsettings/xmlsettings.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME xmlsettings COMPONENT Runtime)
endif()

# The link is relative, so the tree works wherever it is unpacked (a scratch root included).
file(RELATIVE_PATH kvcmd_link_target /p/${CMAKE_INSTALL_BINDIR} /p/${KV_PROGRAM_DIR}/KVCmd)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
file(CREATE_LINK ${kvcmd_link_target} ${CMAKE_BINARY_DIR}/install-links/KVCmd SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install-links/KVCmd DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT Runtime)

# ---- The settings library ----
# In the tree the library is a static archive of its own objects that links kv_platform; the
# installed libraries carry the platform layer's objects inside, so a consumer links one library
# and libxml2. Both are built from the same objects, which are then position-independent.
set_target_properties(xmlsettings kv_platform PROPERTIES POSITION_INDEPENDENT_CODE ON)
set(xmlsettings_objects $<TARGET_OBJECTS:xmlsettings> $<TARGET_OBJECTS:kv_platform>)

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

add_library(xmlsettings_shared SHARED ${xmlsettings_objects})
add_library(xmlsettings_static STATIC ${xmlsettings_objects})
set_target_properties(xmlsettings_shared PROPERTIES
  OUTPUT_NAME xmlsettings EXPORT_NAME xmlsettings
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/install-lib
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/xmlsettings.map)
set_target_properties(xmlsettings_static PROPERTIES
  OUTPUT_NAME xmlsettings EXPORT_NAME xmlsettings_static
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/install-lib)
target_link_options(xmlsettings_shared PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/xmlsettings.map)
# Every symbol resolved at link time; not under the sanitizers, whose runtime a shared library
# built by clang leaves to the program.
if(NOT KV_SANITIZE)
  target_link_options(xmlsettings_shared PRIVATE -Wl,--no-undefined)
endif()
# libxml2 is PkgConfig::LIBXML2 here and LibXml2::LibXml2 (CMake's own module) for a consumer.
set(libxml2_link $<BUILD_INTERFACE:PkgConfig::LIBXML2> $<INSTALL_INTERFACE:LibXml2::LibXml2>)
target_link_libraries(xmlsettings_shared PRIVATE ${libxml2_link} Threads::Threads ${CMAKE_DL_LIBS})
target_link_libraries(xmlsettings_static PRIVATE ${libxml2_link} Threads::Threads ${CMAKE_DL_LIBS})
foreach(lib xmlsettings_shared xmlsettings_static)
  add_dependencies(${lib} xmlsettings_headers)
  target_include_directories(${lib} INTERFACE
    $<BUILD_INTERFACE:${staged_include_dir}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${lib} INTERFACE cxx_std_20)
endforeach()

install(TARGETS xmlsettings_shared xmlsettings_static EXPORT xmlsettingsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${staged_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xmlsettings
        COMPONENT Development)

set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/xmlsettings)
install(EXPORT xmlsettingsTargets NAMESPACE xmlsettings:: DESTINATION ${cmake_package_dir}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xmlsettingsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfig.cmake
  INSTALL_DESTINATION ${cmake_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfig.cmake
              ${CMAKE_BINARY_DIR}/install-cmake/xmlsettingsConfigVersion.cmake
        DESTINATION ${cmake_package_dir} COMPONENT Development)

# pkg-config: the prefix is found from the file's own place, so a moved tree still works.
file(RELATIVE_PATH KV_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" KV_PC_TO_PREFIX "${KV_PC_TO_PREFIX}")
set(KV_PC_LIBS_PRIVATE "-pthread")
configure_file(${CMAKE_CURRENT_LIST_DIR}/xmlsettings.pc.in
               ${CMAKE_BINARY_DIR}/install-cmake/xmlsettings.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install-cmake/xmlsettings.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# ---- Manual pages ----
# Hand-written roff, one source per page.
file(GLOB manual_pages ${PROJECT_SOURCE_DIR}/docs/man/*.1)
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)

# ---- Debian packages (cpack -G DEB) ----
#   kvcmd-suite        the programs, the shared settings library, the manual pages
#   libxmlsettings-dev headers, static library, CMake package and pkg-config file
# Library dependencies come from dpkg-shlibdeps; the development package adds libxml2's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvcmd-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Screen recorder controller, XML settings store and registration tools")
set(CPACK_PACKAGE_CONTACT "KVCmd suite maintainers <kvcmd-suite@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kvcmd-suite)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libxmlsettings-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libxml2-dev")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "KVCmd, regsvr32, AddRecordToVantrelServerXml, xmlsettings and libxmlsettings")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Headers and libraries to build against xmlsettings")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
include(CPack)
