# The include check on sources written for the purpose: every include that
# goes against the link lists is named, in either form of include, in src/
# and in the folders of tools/ and bench/, and the allowed ones are not.
# The rules are the build's own: the test host (tools/host) links only the
# tools' platform seam, the benchmarks link the whole plug-in.  Run with
#   cmake -DRULES=<layer_rules.cmake> -DCHECK=<check_layers.cmake>
#         -DWORK_DIR=<scratch folder> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE ${WORK_DIR})
# path, then the lines it holds.
set(sources
  "src/link/recording_user.cc|#include \"recording/ps_format.h\""
  "src/link/upwards.cc|#include <devices/device.h>"
  "src/recording/sideways.cc|#include <xml/xml.h>"
  "src/xml/system.cc|#include <unistd.h>"
  "src/playback/relative.cc|#include \"../host/module.h\""
  "src/devices/format_rules.cc|#include \"recording/ps_format.h\""
  "src/host/everything.cc|#include <platform/platform.h>\n#include \"playback/ps_thread.h\"\n#include <string>"
  "src/platform/own.cc|#include <unistd.h>\n#include \"platform/platform.h\""
  "tools/host/reaches_in.cc|#include \"platform/process.h\"\n#include \"playback/ps_thread.h\"\n#include \"options.h\""
  "tools/host/player.h|#include <host/module.h>"
  "tools/host/system.cc|#include <unistd.h>"
  "bench/bench_everything.cc|#include \"host/module.h\"\n#include \"platform/process.h\"\n#include <benchmark/benchmark.h>"
  "bench/bench_system.cc|#include <sys/mman.h>")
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
  "src/playback/relative.cc: relative include \"../host/module.h\""
  "tools/host/reaches_in.cc: includes \"playback/ps_thread.h\", but tools/host/ may include only platform"
  "tools/host/player.h: includes <host/module.h>, but tools/host/ may include only platform"
  "tools/host/system.cc: includes <unistd.h>, which only platform/ may"
  "bench/bench_system.cc: includes <sys/mman.h>, which only platform/ may")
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
string(REGEX MATCHALL "\n *(src|tools|bench)/" named "${out}")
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
