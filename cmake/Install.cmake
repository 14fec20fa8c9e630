# What `cmake --install` puts where, and the Debian packages CPack builds from it. Included at
# the end of the top-level CMakeLists.txt, so every target it names exists by then.
#
#   lib/kvcmd/            KVCmd, regsvr32, the recorder and player servers, the recorder: KVCmd
#                         finds regsvr32 and the servers beside itself
#   lib/kvcmd/man/man1/   the pages of the programs that are only there (regsvr32, kvrecorder)
#   <bindir>/KVCmd        a relative symbolic link to lib/kvcmd/KVCmd
#   <bindir>/             AddRecordToVantrelServerXml, xmlsettings
#   <libdir>/             libxmlsettings.so.* and libxmlsettings.a, with the platform layer inside
#                         (<libdir> is lib/<triplet>: cmake/InstallDirs.cmake)
#   <includedir>/xmlsettings/   the settings library's public headers
#   <libdir>/cmake/xmlsettings/ the CMake package (find_package(xmlsettings CONFIG))
#   <libdir>/pkgconfig/xmlsettings.pc
#   <mandir>/man1/        the pages of the programs on PATH, compressed
#   share/doc/<package>/  each package's copyright file and changelog
# Components, one Debian package each: Runtime (kvcmd-suite: the programs and their pages),
# Library (libxmlsettings0: the shared library) and Development (libxmlsettings-dev: the rest).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)

# Not under <libdir>: the programs' folder is the same on every architecture, and the documents
# name it.
set(KV_PROGRAM_DIR lib/kvcmd)
set(KV_PRIVATE_MANDIR ${KV_PROGRAM_DIR}/man)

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

include(${CMAKE_CURRENT_LIST_DIR}/SettingsPackage.cmake)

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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# The installed archive keeps no debug sections (they hold the build folder's paths), no
# compiler notes and no time stamps, as distributions ship static libraries. The shared
# library's debug information goes to the debug-symbol package instead.
install(CODE "
  set(archive \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:xmlsettings_static>\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                          --remove-section=.note --enable-deterministic-archives \"\${archive}\"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"cannot strip \${archive}\")
  endif()" COMPONENT Development)

kv_install_package(${CMAKE_CURRENT_LIST_DIR}/xmlsettingsConfig.cmake.in)

# pkg-config: the prefix is found from the file's own place, so a moved tree still works.
file(RELATIVE_PATH KV_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" KV_PC_TO_PREFIX "${KV_PC_TO_PREFIX}")
set(KV_PC_LIBS_PRIVATE "-pthread")
configure_file(${CMAKE_CURRENT_LIST_DIR}/xmlsettings.pc.in
               ${CMAKE_BINARY_DIR}/install-cmake/xmlsettings.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install-cmake/xmlsettings.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# ---- Manual pages ----
# Hand-written roff, one source per page, installed compressed. A program on PATH has its page
# in the manual's man1; a program that lives only in the programs' folder has it in that
# folder's man/man1, so it never hides another package's page of the same name (man finds it
# when the folder is on PATH, or with -M <prefix>/lib/kvcmd/man).
set(kv_public_pages KVCmd AddRecordToVantrelServerXml xmlsettings)
set(kv_private_pages regsvr32 kvrecorder)
file(GLOB manual_page_sources RELATIVE ${PROJECT_SOURCE_DIR}/docs/man ${PROJECT_SOURCE_DIR}/docs/man/*)
foreach(source IN LISTS manual_page_sources)
  string(REGEX REPLACE "\\.1$" "" page ${source})
  if(NOT page IN_LIST kv_public_pages AND NOT page IN_LIST kv_private_pages)
    message(FATAL_ERROR "docs/man/${source}: add the page to kv_public_pages or kv_private_pages")
  endif()
endforeach()
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_pages)
foreach(page IN LISTS kv_public_pages kv_private_pages)
  if(page STREQUAL "kvrecorder" AND NOT TARGET kvrecorder)
    continue()
  endif()
  set(compressed ${CMAKE_BINARY_DIR}/install-man/${page}.1.gz)
  # -n: no name or time stamp inside, so the same page gives the same bytes.
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${page}.1
            ${CMAKE_BINARY_DIR}/install-man/${page}.1
    COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/install-man/${page}.1
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1
    VERBATIM)
  list(APPEND compressed_pages ${compressed})
  if(page IN_LIST kv_public_pages)
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  else()
    install(FILES ${compressed} DESTINATION ${KV_PRIVATE_MANDIR}/man1 COMPONENT Runtime)
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})

# ---- Shell completion ----
if(TARGET xmlsettings_command)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/xmlsettings/xmlsettings.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME xmlsettings COMPONENT Runtime)
endif()

# ---- Copyright files and changelogs ----
# One folder per package: the programs carry two GPL-2.0-or-later binaries (the ones that link
# the libav libraries), the library packages only MIT code.
set(kv_changelog ${CMAKE_BINARY_DIR}/install-doc/changelog.gz)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog kv_changelog_top LIMIT_COUNT 1)
if(NOT kv_changelog_top MATCHES "^kvcmd-suite \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()
add_custom_command(
  OUTPUT ${kv_changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
          ${CMAKE_BINARY_DIR}/install-doc/changelog
  COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/install-doc/changelog
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${kv_changelog})
foreach(entry "Runtime;kvcmd-suite;suite" "Library;libxmlsettings0;library"
              "Development;libxmlsettings-dev;library")
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(GET entry 2 copyright)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright.${copyright} RENAME copyright
          DESTINATION ${doc_dir} COMPONENT ${component})
  install(FILES ${kv_changelog} DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

# ---- Debian packages (cpack -G DEB) ----
#   kvcmd-suite        the programs and their manual pages
#   libxmlsettings0    the shared settings library
#   libxmlsettings-dev headers, static library, CMake package and pkg-config file
#   <package>-dbgsym   the debug information split out of each package's programs and libraries
# Library dependencies come from dpkg-shlibdeps; the development package adds libxml2's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvcmd-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KVCmd suite maintainers <kvcmd-suite@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Library Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kvcmd-suite)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack splits the debug information out of every unstripped ELF file into <package>-dbgsym and
# strips the file itself: CPACK_STRIP_FILES would strip them first and leave nothing to split.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# What CPack leaves short: ldconfig calls where the trigger belongs, the debug-symbol packages'
# md5sums and doc folders, Multi-Arch.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianFinish.cmake)
set(CPACK_KV_MULTIARCH_SAME libxmlsettings0 libxmlsettings0-dbgsym libxmlsettings-dev)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kvcmd-suite)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"screen recorder controller, XML settings and registration tools
KVCmd drives a screen recorder and its player from scripts: it starts, stops,
pauses and resumes an X11 screen recording and exports the movie to AVI, WMV
and Flash. The package also holds the recorder kvrecorder, the recorder and
player servers KVCmd loads, xmlsettings (reads and changes the XML settings
files of the suite's programs) and AddRecordToVantrelServerXml (registers an
application with a logging server's XML file).")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libxmlsettings0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
"typed, hierarchical settings kept in XML files
TXMLSettings keeps a program's settings as a tree of keys holding typed values
(booleans, integers, floats, dates, strings, string lists, binary data) in an
XML file per application, per user or for all users. Saving replaces the file
atomically; a watching store merges what other processes write into the file.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libxmlsettings-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libxml2-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Library)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"typed, hierarchical settings kept in XML files (development files)
TXMLSettings keeps a program's settings as a tree of keys holding typed values
(booleans, integers, floats, dates, strings, string lists, binary data) in an
XML file per application, per user or for all users. Saving replaces the file
atomically; a watching store merges what other processes write into the file.
.
This package holds the headers, the static library, the CMake package and the
pkg-config file.")
include(CPack)
