# Tests of the recording tool (tools/rec).  Included from CMakeLists.txt
# here.  They run the built quorvane-rec, and ffmpeg/ffprobe from PATH to
# make clips and decode what the tool exports; without ffmpeg they skip.
if(TARGET quorvane-rec)
  add_executable(rec_tool_test ${CMAKE_CURRENT_LIST_DIR}/rec_tool_test.cc)
  target_link_libraries(rec_tool_test PRIVATE norv_recording norv_process
                        norv_test_support GTest::gtest_main)
  target_compile_definitions(rec_tool_test PRIVATE
    QUORVANE_REC_PROGRAM="$<TARGET_FILE:quorvane-rec>"
    QUORVANE_VERSION="${QUORVANE_VERSION}")
  # The interrupt tests run the program from the host's shell: under Wine
  # through the emulator, which turns SIGINT into Ctrl-C (a termination
  # request, SIGTERM, has no Windows counterpart there).
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    target_compile_definitions(rec_tool_test PRIVATE
      QUORVANE_REC_EMULATOR="${CMAKE_CROSSCOMPILING_EMULATOR}"
      QUORVANE_REC_TERM_SIGNAL="INT")
  else()
    target_compile_definitions(rec_tool_test PRIVATE
      QUORVANE_REC_EMULATOR="" QUORVANE_REC_TERM_SIGNAL="TERM")
  endif()
  add_dependencies(rec_tool_test quorvane-rec)
  if(TARGET quorvane-host AND TARGET quorvane)
    add_dependencies(rec_tool_test quorvane-host quorvane)
    target_compile_definitions(rec_tool_test PRIVATE
      QUORVANE_HOST_PROGRAM="$<TARGET_FILE:quorvane-host>"
      QUORVANE_PLUGIN_PATH="$<TARGET_FILE:quorvane>")
  endif()
  # The fleet's tests run cameras on threads of their own, so they run under
  # ThreadSanitizer too.  Only they: the audit test's fleet is decoded by
  # FFmpeg's own frame threads, whose locking (in libraries built without
  # ThreadSanitizer) it cannot see.
  gtest_discover_tests(rec_tool_test DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-RecToolTest.Fleet*")
  gtest_discover_tests(rec_tool_test DISCOVERY_TIMEOUT 60
                       TEST_FILTER "RecToolTest.Fleet*"
                       PROPERTIES LABELS threaded)
endif()

# The frame code's pattern and the audit's accounting, without FFmpeg.
set(rec_dir ${PROJECT_SOURCE_DIR}/tools/rec)
if(TARGET quorvane-rec)
  add_executable(rec_code_test ${CMAKE_CURRENT_LIST_DIR}/rec_code_test.cc
                 ${CMAKE_CURRENT_LIST_DIR}/rec_tally_test.cc
                 ${rec_dir}/rec_code.cc ${rec_dir}/rec_tally.cc)
  target_include_directories(rec_code_test PRIVATE ${rec_dir})
  target_link_libraries(rec_code_test PRIVATE GTest::gtest_main)
  gtest_discover_tests(rec_code_test DISCOVERY_TIMEOUT 60)

  # The tool's time conversion on its own, on stamps no clip would hold.
  add_executable(rec_times_test ${CMAKE_CURRENT_LIST_DIR}/rec_times_test.cc
                 ${rec_dir}/rec_times.cc)
  target_include_directories(rec_times_test PRIVATE ${rec_dir})
  target_link_libraries(rec_times_test PRIVATE GTest::gtest_main)
  gtest_discover_tests(rec_times_test DISCOVERY_TIMEOUT 60)
endif()

# The record of what was sent and its join with an export, without FFmpeg.
if(TARGET quorvane-rec)
  add_executable(rec_sent_test ${CMAKE_CURRENT_LIST_DIR}/rec_sent_test.cc
                 ${CMAKE_CURRENT_LIST_DIR}/rec_join_test.cc
                 ${rec_dir}/rec_sent.cc ${rec_dir}/rec_join.cc
                 ${rec_dir}/rec_options.cc)
  target_include_directories(rec_sent_test PRIVATE ${rec_dir})
  target_link_libraries(rec_sent_test PRIVATE norv_recording GTest::gtest_main)
  gtest_discover_tests(rec_sent_test DISCOVERY_TIMEOUT 60)
endif()
