# Copies the settings library's public headers into one folder, the way they are installed
# (include/xmlsettings/), with each "settings/NAME.h" include turned into a sibling include
# "NAME.h", so the copies need nothing of the source tree. A public header that includes another
# header of this tree that is not public stops the build: the installed copy could not compile.
# So does a public header whose comments name a file that is not installed.
#   cmake -DSOURCE_DIR=<settings folder> -DOUTPUT_DIR=<folder> "-DHEADERS=a.h;b.h" -P StageHeaders.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
foreach(header IN LISTS HEADERS)
  file(READ "${SOURCE_DIR}/${header}" text)
  string(REGEX MATCHALL "#include \"[^\"]*\"" includes "${text}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "#include \"(.*)\"" "\\1" included "${include}")
    string(REGEX REPLACE "^settings/" "" name "${included}")
    if(name STREQUAL included OR NOT name IN_LIST HEADERS)
      message(FATAL_ERROR "public header ${header} includes \"${included}\", which is not public")
    endif()
    string(REPLACE "${include}" "#include \"${name}\"" text "${text}")
  endforeach()
  # The comments, too, may send a reader only to files that are installed.
  string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.(h|cpp|cc)[^A-Za-z0-9_]" mentions "${text}")
  foreach(mention IN LISTS mentions)
    string(REGEX REPLACE "^(.*\\.(h|cpp|cc)).$" "\\1" mentioned "${mention}")
    if(NOT mentioned IN_LIST HEADERS)
      message(FATAL_ERROR "public header ${header} mentions ${mentioned}, which is not installed")
    endif()
  endforeach()
  file(WRITE "${OUTPUT_DIR}/${header}" "${text}")
endforeach()
