# Tests of the test host (tools/host).  Included from CMakeLists.txt here.
add_executable(host_tool_test host_tool_test.cc)
target_link_libraries(host_tool_test PRIVATE norv_hosttool norv_test_support
                      GTest::gtest_main)
gtest_discover_tests(host_tool_test DISCOVERY_TIMEOUT 60)

add_executable(host_tool_threaded_test host_tool_threaded_test.cc)
target_link_libraries(host_tool_threaded_test PRIVATE norv_hosttool
                      norv_test_support GTest::gtest_main)
gtest_discover_tests(host_tool_threaded_test DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS threaded)

# A scripted stand-in plug-in that the program tests load instead of the
# real one, so every line the host prints can be checked exactly.
add_library(host_tool_fixture_plugin MODULE host_tool_fixture_plugin.cc)
target_link_libraries(host_tool_fixture_plugin PRIVATE Threads::Threads)
target_include_directories(host_tool_fixture_plugin PRIVATE
                           ${PROJECT_SOURCE_DIR}/tools/host)
set_target_properties(host_tool_fixture_plugin PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# Program runs that need nothing but a process: built for every system.
if(TARGET quorvane)
  add_executable(host_tool_run_test host_tool_run_test.cc)
  target_link_libraries(host_tool_run_test PRIVATE norv_host norv_process
                        norv_test_support GTest::gtest_main)
  add_dependencies(host_tool_run_test quorvane-host quorvane)
  target_compile_definitions(host_tool_run_test PRIVATE
    QUORVANE_HOST_PATH="$<TARGET_FILE:quorvane-host>"
    QUORVANE_PLUGIN_PATH="$<TARGET_FILE:quorvane>"
    QUORVANE_VERSION="${QUORVANE_VERSION}")
  gtest_discover_tests(host_tool_run_test DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS threaded)

  # The live table on a terminal (script(1) makes one), with the plug-in:
  # under Wine on Windows builds.
  find_program(SCRIPT_PROGRAM script)
  if(SCRIPT_PROGRAM)
    add_executable(host_tool_two_streams host_tool_two_streams.cc)
    target_link_libraries(host_tool_two_streams PRIVATE norv_test_support)
    add_test(NAME HostConsole.RedrawsTheTableInPlaceWithEachChannelsRate
             COMMAND ${CMAKE_COMMAND}
                     "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                     -DMAKER=$<TARGET_FILE:host_tool_two_streams>
                     -DHOST=$<TARGET_FILE:quorvane-host>
                     -DPLUGIN=$<TARGET_FILE:quorvane>
                     -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/host_console
                     -DSCRIPT=${SCRIPT_PROGRAM}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/host_console_test.cmake)
    set_tests_properties(HostConsole.RedrawsTheTableInPlaceWithEachChannelsRate
                         PROPERTIES LABELS threaded)
  endif()
endif()

# The program as a user runs it on Linux: exit codes, output, signals and
# the fixture's settings in the environment.
if(WIN32)
  return()
endif()
add_executable(host_tool_program_test host_tool_program_test.cc)
target_link_libraries(host_tool_program_test PRIVATE norv_test_support
                      GTest::gtest_main)
add_dependencies(host_tool_program_test quorvane-host host_tool_fixture_plugin)
target_compile_definitions(host_tool_program_test PRIVATE
  QUORVANE_HOST_PATH="$<TARGET_FILE:quorvane-host>"
  FIXTURE_PLUGIN_PATH="$<TARGET_FILE:host_tool_fixture_plugin>")
if(TARGET quorvane)
  add_dependencies(host_tool_program_test quorvane)
  target_compile_definitions(host_tool_program_test PRIVATE
    QUORVANE_PLUGIN_PATH="$<TARGET_FILE:quorvane>")
endif()
gtest_discover_tests(host_tool_program_test DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS threaded)
