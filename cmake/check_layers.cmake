# Checks that the #include lines between the folders of src/ follow the
# layer order.  The order is not written here: RULES names the file that
# src/CMakeLists.txt writes from the layers' own link lists, which sets
# `layers` (the folders) and, for each, `may_include_<folder>`: the layers
# it links, directly or through another.
#
# A folder may include its own headers and those of the layers it links,
# never one above it or beside it, whether the include is quoted or in
# angle brackets.  Outside platform/, no source includes an operating
# system's headers.  Run with
#   cmake -DSOURCE_DIR=<repository>/src -DRULES=<build>/src/layer_rules.cmake
#         [-DSTAMP=<file>] -P check_layers.cmake
# It prints every offending line and fails when there is one; with STAMP it
# touches that file when all is well (for the build's step).

cmake_minimum_required(VERSION 3.16)

if(NOT RULES OR NOT EXISTS "${RULES}")
  message(FATAL_ERROR "check_layers: RULES does not name the layer rules file")
endif()
include(${RULES})

set(system_headers windows.h unistd.h fcntl.h dlfcn.h pthread.h io.h
    mmsystem.h psapi.h signal.h)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cc)
list(SORT sources)
set(faults "")
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT folder IN_LIST layers OR source STREQUAL folder)
    list(APPEND faults "src/${source}: in no layer (give its folder a library in src/CMakeLists.txt)")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    set(angled "")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(included "${CMAKE_MATCH_1}")
      set(shown "\"${included}\"")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(included "${CMAKE_MATCH_1}")
      set(shown "<${included}>")
      set(angled TRUE)
    else()
      continue()
    endif()
    if(included MATCHES "^\\.\\./|/\\.\\./")
      list(APPEND faults "src/${source}: relative include ${shown}")
      continue()
    endif()
    set(target "")
    if(included MATCHES "^([^/]+)/")
      set(target "${CMAKE_MATCH_1}")
    endif()
    # A project folder is checked alike in either form of include.
    if(target IN_LIST layers)
      if(NOT target STREQUAL folder AND
         NOT target IN_LIST may_include_${folder})
        string(REPLACE ";" ", " allowed "${may_include_${folder}}")
        if(allowed STREQUAL "")
          set(allowed "nothing but itself")
        endif()
        list(APPEND faults
             "src/${source}: includes ${shown}, but ${folder}/ may include only ${allowed}")
      endif()
    elseif(angled AND NOT folder STREQUAL "platform" AND
           (included IN_LIST system_headers OR included MATCHES "^sys/"))
      list(APPEND faults
           "src/${source}: includes <${included}>, which only platform/ may")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "check_layers: ${count} include(s) against the layer order:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
