# The one version of everything the project builds and ships, from the
# project's version above and, between releases, git's description of the
# commit being built.  Included once by the top CMakeLists.txt; sets
#
#   QUORVANE_VERSION         what every program's --version prints and the
#                            packages are named by: "0.6.0" when the commit
#                            is tagged v0.6.0 (or when no git history is at
#                            hand, as in a source archive), otherwise
#                            "0.6.0+N.gHASH", N commits after v0.6.0 (after
#                            the first commit when there is no such tag)
#   QUORVANE_FILE_VERSION    the same as four numbers, "0,6,0,N", for the
#                            version resource of the Windows files
#                            (cmake/version_resource.cmake)
#
# The module registration names a version of its own, fixed for its hosts
# (src/link/abi.h), and none of these.
# A commit or checkout configures the build again (git's HEAD log is a
# configure dependency), so a build never carries an older description.

set(QUORVANE_VERSION ${PROJECT_VERSION})
set(version_commits 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE version_hash OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE version_git_status ERROR_QUIET)
endif()
if(GIT_FOUND AND version_git_status EQUAL 0)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-list --count v${PROJECT_VERSION}..HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE version_commits OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE version_tag_status ERROR_QUIET)
  if(NOT version_tag_status EQUAL 0)
    # No release tag yet: count from the first commit.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE version_commits OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  if(NOT version_commits MATCHES "^[0-9]+$")
    set(version_commits 0)
  endif()
  if(NOT version_commits EQUAL 0)
    set(QUORVANE_VERSION "${PROJECT_VERSION}+${version_commits}.g${version_hash}")
  endif()
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --git-path logs/HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE version_head_log OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(NOT IS_ABSOLUTE "${version_head_log}")
    set(version_head_log ${PROJECT_SOURCE_DIR}/${version_head_log})
  endif()
  if(EXISTS "${version_head_log}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
                 CMAKE_CONFIGURE_DEPENDS "${version_head_log}")
  endif()
endif()
set(QUORVANE_FILE_VERSION
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${version_commits}")
# For scripts that name what they package after the build they take it from.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/version.txt
     CONTENT "${QUORVANE_VERSION}\n")
