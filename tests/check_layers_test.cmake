# The include check on sources written for the purpose: every include that
# goes against the layers' link lists is named, in either form of include,
# and the allowed ones are not.  Run with
#   cmake -DRULES=<layer_rules.cmake> -DCHECK=<check_layers.cmake>
#         -DWORK_DIR=<scratch folder> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE ${WORK_DIR})
# folder/file, then the line it holds.
set(sources
  "link/recording_user.cc|#include \"recording/ps_format.h\""
  "link/upwards.cc|#include <devices/device.h>"
  "recording/sideways.cc|#include <xml/xml.h>"
  "xml/system.cc|#include <unistd.h>"
  "playback/relative.cc|#include \"../host/module.h\""
  "devices/format_rules.cc|#include \"recording/ps_format.h\""
  "host/everything.cc|#include <platform/platform.h>\n#include \"playback/ps_thread.h\"\n#include <string>"
  "platform/own.cc|#include <unistd.h>\n#include \"platform/platform.h\"")
foreach(entry IN LISTS sources)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 text)
  string(REPLACE "\\n" "\n" text "${text}")
  file(WRITE ${WORK_DIR}/${name} "${text}\n")
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -DRULES=${RULES}
          -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)

set(expected
  "src/link/recording_user.cc: includes \"recording/ps_format.h\", but link/ may include only"
  "src/link/upwards.cc: includes <devices/device.h>, but link/ may include only"
  "src/recording/sideways.cc: includes <xml/xml.h>, but recording/ may include only platform"
  "src/xml/system.cc: includes <unistd.h>, which only platform/ may"
  "src/playback/relative.cc: relative include \"../host/module.h\"")
set(failures "")
if(status EQUAL 0)
  list(APPEND failures "the check passed")
endif()
foreach(line IN LISTS expected)
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    list(APPEND failures "missing: ${line}")
  endif()
endforeach()
string(REGEX MATCHALL "\n *src/" named "${out}")
list(LENGTH named count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  list(APPEND failures "${count} faults named, ${wanted} expected")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "check_layers_test:\n  ${text}\nThe check said:\n${out}")
endif()
