# Checks that the #include lines of src/, tools/ and bench/ follow the layer
# order.  The order is not written here: RULES names the file that
# src/CMakeLists.txt writes from the targets' own link lists, which sets
# `layers` (the folders of src/), `checked_folders` (the folders of tools/
# and bench/ that the build makes, such as tools/host) and, for each folder
# of either list, `may_include_<folder>`: the layers it links, directly or
# through another.
#
# A folder may include its own headers and those of the layers it links,
# never one above it or beside it, whether the include is quoted or in
# angle brackets.  Outside src/platform/, no source includes an operating
# system's headers.  Run with
#   cmake -DSOURCE_DIR=<repository> -DRULES=<build>/src/layer_rules.cmake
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

set(faults "")

# Checks the includes of `path` (shown as `shown_path`), a source of
# `folder`, against may_include_<folder>; `own` is the layer name the
# folder's own headers go by (src/ only), `platform` is TRUE for
# src/platform/.
function(check_source path shown_path folder own platform)
  set(found "")
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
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
      list(APPEND found "${shown_path}: relative include ${shown}")
      continue()
    endif()
    set(target "")
    if(included MATCHES "^([^/]+)/")
      set(target "${CMAKE_MATCH_1}")
    endif()
    # A project folder is checked alike in either form of include.
    if(target IN_LIST layers)
      if(NOT "${target}" STREQUAL "${own}" AND
         NOT target IN_LIST may_include_${folder})
        string(REPLACE ";" ", " allowed "${may_include_${folder}}")
        if(allowed STREQUAL "")
          set(allowed "nothing but itself")
        endif()
        list(APPEND found
             "${shown_path}: includes ${shown}, but ${folder}/ may include only ${allowed}")
      endif()
    elseif(angled AND NOT platform AND
           (included IN_LIST system_headers OR included MATCHES "^sys/"))
      list(APPEND found
           "${shown_path}: includes <${included}>, which only platform/ may")
    endif()
  endforeach()
  set(faults ${faults} ${found} PARENT_SCOPE)
endfunction()

# src/: every source belongs to the layer of its folder.
set(src ${SOURCE_DIR}/src)
file(GLOB_RECURSE sources RELATIVE ${src} ${src}/*.h ${src}/*.cc)
list(SORT sources)
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT folder IN_LIST layers OR source STREQUAL folder)
    list(APPEND faults "src/${source}: in no layer (give its folder a library in src/CMakeLists.txt)")
    continue()
  endif()
  set(platform FALSE)
  if(folder STREQUAL "platform")
    set(platform TRUE)
  endif()
  check_source(${src}/${source} "src/${source}" ${folder} ${folder} ${platform})
endforeach()

# tools/ and bench/: the sources of each folder the build makes.
foreach(folder IN LISTS checked_folders)
  file(GLOB sources RELATIVE ${SOURCE_DIR}/${folder}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
  list(SORT sources)
  foreach(source ${sources})
    check_source(${SOURCE_DIR}/${folder}/${source} "${folder}/${source}"
                 ${folder} "" FALSE)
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
