# The Debian package, made by CPack (./quorvane package builds it in a
# tree of its own, configured with CMAKE_INSTALL_PREFIX=/usr):
#
#   /usr/lib/quorvane/libquorvane.so   the plug-in
#   /usr/lib/quorvane/quorvane-host    the test host, which loads the
#                                      plug-in found beside itself
#   /usr/bin/quorvane-host             a link to it
#   /usr/bin/quorvane-rec              the recording tool
#
# The package's dependencies are read off the installed programs by
# dpkg-shlibdeps (dpkg-dev).  Included from the top CMakeLists.txt on
# Linux only.

set(package_dir lib/quorvane)
install(TARGETS quorvane LIBRARY DESTINATION ${package_dir})
install(TARGETS quorvane-host RUNTIME DESTINATION ${package_dir})
if(TARGET quorvane-rec)
  install(TARGETS quorvane-rec RUNTIME DESTINATION bin)
endif()
set(host_link ${CMAKE_CURRENT_BINARY_DIR}/package-links/quorvane-host)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package-links)
file(CREATE_LINK ../${package_dir}/quorvane-host ${host_link} SYMBOLIC)
install(FILES ${host_link} DESTINATION bin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${QUORVANE_VERSION})
set(CPACK_PACKAGE_VENDOR "quorvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test video source for video-surveillance recording servers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A plug-in that presents simulated cameras replaying recordings in real
time, in a loop, with video and audio channels, connection status and
motion events; quorvane-host, a test host that loads it; and quorvane-rec,
which makes recordings from video files and inspects them.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quorvane developers")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME "quorvane_${QUORVANE_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
