# Checks that the #include lines between the folders of src/ follow the
# layer order, lowest first:
#
#   platform
#   xml, recording          (each on platform alone)
#   link                    (the host link: request blocks, documents, ABI)
#   devices                 (the device model and its list operations)
#   playback                (players, subscriptions, delivery)
#   host                    (CModule, the run loop, the entry points)
#
# A folder may include its own headers and those of the folders below it
# (the table below lists them all, so the order needs no closure), never
# one above it or beside it.  Outside platform/, no source includes an
# operating system's headers.  Run with
#   cmake -DSOURCE_DIR=<repository>/src [-DSTAMP=<file>] -P check_layers.cmake
# It prints every offending line and fails when there is one; with STAMP it
# touches that file when all is well (for the build's step).

cmake_minimum_required(VERSION 3.16)

set(may_include_platform "")
set(may_include_xml platform)
set(may_include_recording platform)
set(may_include_link xml recording platform)
set(may_include_devices link xml recording platform)
set(may_include_playback devices link xml recording platform)
set(may_include_host playback devices link xml recording platform)
set(layers platform xml recording link devices playback host)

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
    list(APPEND faults "src/${source}: in no layer (add its folder to cmake/check_layers.cmake)")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(included "${CMAKE_MATCH_1}")
      if(included MATCHES "^\\.\\./|/\\.\\./")
        list(APPEND faults "src/${source}: relative include \"${included}\"")
      elseif(included MATCHES "^([^/]+)/")
        set(target "${CMAKE_MATCH_1}")
        if(NOT target STREQUAL folder AND
           NOT target IN_LIST may_include_${folder})
          string(REPLACE ";" ", " allowed "${may_include_${folder}}")
          if(allowed STREQUAL "")
            set(allowed "nothing but itself")
          endif()
          list(APPEND faults
               "src/${source}: includes \"${included}\", but ${folder}/ may include only ${allowed}")
        endif()
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(included "${CMAKE_MATCH_1}")
      if(NOT folder STREQUAL "platform" AND
         (included IN_LIST system_headers OR included MATCHES "^sys/"))
        list(APPEND faults
             "src/${source}: includes <${included}>, which only platform/ may")
      endif()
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
