# Windows version resources: the project's version (cmake/version.cmake)
# in every file that ships, compiled by windres through CMake's RC
# language.  Included from the top CMakeLists.txt on Windows only, after
# the targets exist.
#
#   quorvane_version_resource(TARGET DESCRIPTION)
#       gives TARGET, a DLL or program, a resource made from
#       cmake/version.rc.in: FILEVERSION and PRODUCTVERSION the four
#       numbers of QUORVANE_FILE_VERSION, the FileVersion and
#       ProductVersion strings QUORVANE_VERSION, and DESCRIPTION as
#       FileDescription.

enable_language(RC)

function(quorvane_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(RESOURCE_TYPE VFT_DLL)
    set(suffix .dll)
  else()
    set(RESOURCE_TYPE VFT_APP)
    set(suffix .exe)
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(RESOURCE_NAME ${output_name})
  set(RESOURCE_FILE ${output_name}${suffix})
  set(RESOURCE_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

foreach(entry
    "quorvane|quorvane test video source plug-in"
    "quorvane-host|quorvane test host"
    "quorvane-rec|quorvane recording tool")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 target)
  list(GET entry 1 description)
  if(TARGET ${target})
    quorvane_version_resource(${target} "${description}")
  endif()
endforeach()
