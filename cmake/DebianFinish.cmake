# Run by CPack once it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS). It finishes what
# CPack leaves short of what dpkg and lintian expect, by unpacking each package, changing its
# control part and building it again:
#  - CPack writes postinst and postrm scripts that call ldconfig whenever a package holds a
#    shared object under /usr/lib. The library package activates the ldconfig trigger instead
#    (its triggers file), and the servers in the programs' folder are not in a loader folder:
#    those scripts are dropped. A script that does anything else stops the packaging.
#  - A debug-symbol package's md5sums lists CPack's absolute staging paths, and the package has
#    no documentation folder: md5sums is written again from the files, and
#    usr/share/doc/<package>-dbgsym links to the folder of the package it belongs to.
#  - CPack writes no Multi-Arch field: the packages named in CPACK_KV_MULTIARCH_SAME get
#    "Multi-Arch: same".
cmake_minimum_required(VERSION 3.25)

# A line of CPack's ldconfig scripts (with ';' read as ',', which keeps a line one list item).
set(ldconfig_script_line
    "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\], then|ldconfig|fi|)$")

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  set(work ${package_file}.unpacked)
  file(REMOVE_RECURSE ${work})
  execute_process(COMMAND dpkg-deb --raw-extract ${package_file} ${work} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${work}/DEBIAN/control control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]+)" _ "${control}")
  set(package ${CMAKE_MATCH_2})

  foreach(script postinst postrm)
    if(NOT EXISTS ${work}/DEBIAN/${script})
      continue()
    endif()
    file(READ ${work}/DEBIAN/${script} text)
    string(REPLACE ";" "," lines "${text}")
    string(REPLACE "\n" ";" lines "${lines}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(NOT line MATCHES "${ldconfig_script_line}")
        message(FATAL_ERROR "${package}: DEBIAN/${script} does more than call ldconfig:\n${text}")
      endif()
    endforeach()
    file(REMOVE ${work}/DEBIAN/${script})
  endforeach()

  if(package MATCHES "^(.+)-dbgsym$")
    set(parent ${CMAKE_MATCH_1})
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${work} ${work}/usr/*)
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
      file(MD5 ${work}/${file} sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${work}/DEBIAN/md5sums "${md5sums}")
    file(MAKE_DIRECTORY ${work}/usr/share/doc)
    file(CREATE_LINK ${parent} ${work}/usr/share/doc/${package} SYMBOLIC)
  endif()

  if(package IN_LIST CPACK_KV_MULTIARCH_SAME)
    string(STRIP "${control}" control)
    file(WRITE ${work}/DEBIAN/control "${control}\nMulti-Arch: same\n")
  endif()

  file(REMOVE ${package_file})
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${work} ${package_file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${work})
endforeach()
