# The Debian package, made by CPack (./quorvane package builds it in a
# tree of its own, configured with CMAKE_INSTALL_PREFIX=/usr):
#
#   /usr/lib/quorvane/libquorvane.so   the plug-in
#   /usr/lib/quorvane/quorvane-host    the test host, which loads the
#                                      plug-in found beside itself
#   /usr/bin/quorvane-host             a link to it
#   /usr/bin/quorvane-rec              the recording tool
#   /usr/share/man/, /usr/share/doc/quorvane/
#                                      man pages and documents (below)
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

# The package's documents, made by the target quorvane-manpages (which the
# package's build names):
#   /usr/share/man/man1/quorvane-host.1.gz, quorvane-rec.1.gz
#                  written from the programs' own --help texts
#                  (tools/debian/manpage.sh)
#   /usr/share/man/man5/quorvane-conditions.5.gz
#   /usr/share/doc/quorvane/README, copyright, changelog.Debian.gz
#   /usr/share/lintian/overrides/quorvane
#                  what lintian says that does not apply to this package
# QUORVANE_PACKAGE_MAINTAINER is the address the package names as its
# maintainer and as the contact of its copyright file.
set(QUORVANE_PACKAGE_MAINTAINER "quorvane developers <developers@quorvane.invalid>"
    CACHE STRING "the Maintainer of the Debian package: a project address")
string(TIMESTAMP package_date "%Y-%m-%d" UTC)
string(TIMESTAMP package_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debian_dir ${PROJECT_SOURCE_DIR}/tools/debian)
set(doc_out ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${doc_out})

set(man_pages "")
set(summary_quorvane-host "test host that loads the quorvane plug-in")
set(summary_quorvane-rec "make, inspect and audit recordings for quorvane")
set(see_also_quorvane-host "\\fBquorvane-rec\\fR(1), \\fBquorvane-conditions\\fR(5)")
set(see_also_quorvane-rec "\\fBquorvane-host\\fR(1), \\fBquorvane-conditions\\fR(5)")
foreach(program quorvane-host quorvane-rec)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(page ${doc_out}/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${debian_dir}/manpage.sh $<TARGET_FILE:${program}>
            ${summary_${program}} ${QUORVANE_VERSION} ${package_date} ${page}
            ${see_also_${program}}
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${debian_dir}/manpage.sh
    COMMENT "Man page of ${program}"
    VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_command(
  OUTPUT ${doc_out}/quorvane-conditions.5.gz
  COMMAND gzip -9nc ${debian_dir}/quorvane-conditions.5
          > ${doc_out}/quorvane-conditions.5.gz
  DEPENDS ${debian_dir}/quorvane-conditions.5
  COMMENT "Man page of the conditions files")
# The Debian changelog: one entry, for the build.
file(CONFIGURE OUTPUT ${doc_out}/changelog.Debian CONTENT
"quorvane (${QUORVANE_VERSION}-1) unstable; urgency=medium

  * Build of quorvane ${QUORVANE_VERSION}.

 -- ${QUORVANE_PACKAGE_MAINTAINER}  ${package_changelog_date}
")
add_custom_command(
  OUTPUT ${doc_out}/changelog.Debian.gz
  COMMAND gzip -9nc ${doc_out}/changelog.Debian > ${doc_out}/changelog.Debian.gz
  DEPENDS ${doc_out}/changelog.Debian
  COMMENT "Debian changelog")
set(MAINTAINER ${QUORVANE_PACKAGE_MAINTAINER})
configure_file(${debian_dir}/copyright ${doc_out}/copyright @ONLY)
add_custom_target(quorvane-manpages DEPENDS ${man_pages}
  ${doc_out}/quorvane-conditions.5.gz ${doc_out}/changelog.Debian.gz)
install(FILES ${man_pages} DESTINATION share/man/man1 OPTIONAL)
install(FILES ${doc_out}/quorvane-conditions.5.gz DESTINATION share/man/man5
        OPTIONAL)
install(FILES ${debian_dir}/README ${doc_out}/copyright
        DESTINATION share/doc/quorvane)
install(FILES ${doc_out}/changelog.Debian.gz DESTINATION share/doc/quorvane
        OPTIONAL)
install(FILES ${debian_dir}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME quorvane)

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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVANE_PACKAGE_MAINTAINER})
# A Debian revision of its own, so that the changelog is the Debian one.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME "quorvane_${QUORVANE_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
