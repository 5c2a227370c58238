# The version resource of each Windows file, read back from the file by
# windres: it names the build's version (the strings Windows shows under
# Properties, Details, and the four numbers) and the file's own name.  Run
# with
#   cmake -DWINDRES=<windres> -DVERSION=<QUORVANE_VERSION>
#         -DFILE_VERSION=<a,b,c,d> -DFILES=<file;file...>
#         -P version_resource_test.cmake

cmake_minimum_required(VERSION 3.16)

string(REPLACE "," ", " numbers "${FILE_VERSION}")
set(failures "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  execute_process(COMMAND ${WINDRES} -i ${file} -J coff -O rc
                  OUTPUT_VARIABLE rc ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(APPEND failures "${name}: windres could not read its resources: ${error}\n")
    continue()
  endif()
  foreach(expected
      " FILEVERSION ${numbers}\n"
      " PRODUCTVERSION ${numbers}\n"
      "VALUE \"FileVersion\", \"${VERSION}\"\n"
      "VALUE \"ProductVersion\", \"${VERSION}\"\n"
      "VALUE \"OriginalFilename\", \"${name}\"\n")
    string(FIND "${rc}" "${expected}" at)
    if(at EQUAL -1)
      string(STRIP "${expected}" shown)
      string(APPEND failures "${name}: no '${shown}' in its version resource:\n${rc}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
