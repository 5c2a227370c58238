# quorvane-host's live table on a terminal, with the real plug-in and a
# recording of two video streams at 10 frames a second: the table is
# redrawn in place (cursor up, erase, as one sequence; a console that
# printed the sequence as text would break it up) and both channels show
# their rate.  On Windows builds the programs run under Wine, whose console
# is then the terminal that script(1) gives.  Run with
#   cmake -DEMULATOR=<wine runner or empty> -DMAKER=<host_tool_two_streams>
#         -DHOST=<quorvane-host> -DPLUGIN=<plug-in> -DWORK_DIR=<scratch>
#         -DSCRIPT=<script> -P host_console_test.cmake

cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EMULATOR} ${MAKER} two.ps WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write the recording (${status})")
endif()

set(run "${EMULATOR} '${HOST}' --plugin '${PLUGIN}' --table channel --seconds 5 --device 1=two.ps#1.2.0")
string(STRIP "${run}" run)
execute_process(COMMAND ${SCRIPT} -qfec "${run}" /dev/null
                WORKING_DIRECTORY ${WORK_DIR}
                INPUT_FILE /dev/null
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(WRITE ${WORK_DIR}/terminal.txt "${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the host exited with ${status}; see ${WORK_DIR}/terminal.txt")
endif()

string(ASCII 27 esc)
string(REGEX MATCH "${esc}\\[[0-9]+A${esc}\\[J" redraw "${out}")
if(NOT redraw)
  message(FATAL_ERROR "no table was redrawn in place; see ${WORK_DIR}/terminal.txt")
endif()

# The rows of the last table drawn before the close, one per channel.
string(FIND "${out}" "closing" close)
if(close EQUAL -1)
  message(FATAL_ERROR "the run did not close; see ${WORK_DIR}/terminal.txt")
endif()
string(SUBSTRING "${out}" 0 ${close} before)
foreach(channel 0 1)
  string(REGEX MATCHALL "0x48010${channel}  video [^\r\n]*" rows "${before}")
  list(LENGTH rows count)
  if(count LESS 3)
    message(FATAL_ERROR "channel ${channel}: ${count} table rows; see ${WORK_DIR}/terminal.txt")
  endif()
  list(GET rows -1 last)
  string(REGEX MATCH "video +[^ ]+ +[^ ]+ +([0-9]+\\.[0-9])" fields "${last}")
  set(fps ${CMAKE_MATCH_1})
  if(NOT fields OR fps LESS 7 OR fps GREATER 13)
    message(FATAL_ERROR "channel ${channel} shows '${fps}' frames/s, not about 10, in its last row: ${last}")
  endif()
endforeach()
