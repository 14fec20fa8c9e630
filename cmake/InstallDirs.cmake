# The installation folders, fixed before any folder includes GNUInstallDirs. On a multiarch
# system the libraries go to lib/<triplet> whatever the prefix, as in the Debian packages, so an
# install into a scratch prefix has the packages' layout. A build folder configured before this
# rule had "lib" cached: that default is moved once; a -DCMAKE_INSTALL_LIBDIR given after it wins.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED KV_MULTIARCH_LIBDIR_APPLIED)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
        CACHE PATH "Object code libraries (LIBDIR)" FORCE)
  endif()
  set(KV_MULTIARCH_LIBDIR_APPLIED ON CACHE INTERNAL "")
endif()
include(GNUInstallDirs)
