# The Debian package, made by CPack (./quorvane package builds it in a
# tree of its own, configured with CMAKE_INSTALL_PREFIX=/usr):
#
#   /usr/lib/quorvane/libquorvane.so   the plug-in
#   /usr/lib/quorvane/quorvane-host    the test host, which loads the
#                                      plug-in found beside itself
#   /usr/bin/quorvane-host             a link to it
#   /usr/bin/quorvane-rec              the recording tool
#   /usr/share/man/man1/               their man pages, from their --help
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

# Man pages made from the programs' --help and --version by help2man, when
# it is installed (./quorvane package installs it): the target
# quorvane-manpages, which the package's build names.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_pages "")
  set(summary_quorvane-host "test host that loads the quorvane plug-in")
  set(summary_quorvane-rec "make and inspect recordings for quorvane")
  foreach(program quorvane-host quorvane-rec)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section 1
              --name ${summary_${program}} --output ${page}
              $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program}
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(quorvane-manpages DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1 OPTIONAL)
endif()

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
