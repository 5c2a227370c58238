# The plug-in's dependencies for the Windows build, compiled from Debian's
# source packages that the driver (./quorvane windows) unpacks into
# QUORVANE_WINDOWS_DEPS:
#   tinyxml/        TinyXML 2.6.2 with Debian's patches applied
#   boost/libs/     the Boost 1.74 sources of Thread, Chrono, Atomic, Date_Time
#   include/boost   a link to the installed Boost headers (the same 1.74)
# GoogleTest comes from Debian's libgtest-dev source tree.  The targets carry
# the names the Linux build gets from pkg-config and find_package, so the
# rest of the build does not know which it has.
set(QUORVANE_WINDOWS_DEPS "" CACHE PATH "unpacked Windows dependency sources")
if(NOT IS_DIRECTORY "${QUORVANE_WINDOWS_DEPS}/tinyxml")
  message(FATAL_ERROR "QUORVANE_WINDOWS_DEPS must name the folder that "
                      "./quorvane windows prepares")
endif()
set(deps ${QUORVANE_WINDOWS_DEPS})

# Dependencies are not ours to warn about.
function(quorvane_quiet_dependency target)
  target_compile_options(${target} PRIVATE -w)
endfunction()

add_library(quorvane_tinyxml STATIC
  ${deps}/tinyxml/tinyxml.cpp ${deps}/tinyxml/tinyxmlerror.cpp
  ${deps}/tinyxml/tinyxmlparser.cpp ${deps}/tinyxml/tinystr.cpp)
target_compile_definitions(quorvane_tinyxml PUBLIC TIXML_USE_STL)
target_include_directories(quorvane_tinyxml SYSTEM PUBLIC ${deps}/tinyxml)
quorvane_quiet_dependency(quorvane_tinyxml)
add_library(PkgConfig::TINYXML ALIAS quorvane_tinyxml)

set(boost ${deps}/boost/libs)
add_library(quorvane_boost_headers INTERFACE)
target_include_directories(quorvane_boost_headers SYSTEM INTERFACE
                           ${deps}/include)
target_compile_definitions(quorvane_boost_headers INTERFACE
                           BOOST_ALL_NO_LIB BOOST_THREAD_USE_LIB
                           BOOST_USE_WINDOWS_H WIN32_LEAN_AND_MEAN)
add_library(Boost::headers ALIAS quorvane_boost_headers)

add_library(quorvane_boost_atomic STATIC
  ${boost}/atomic/src/lock_pool.cpp ${boost}/atomic/src/wait_ops_windows.cpp)
target_compile_definitions(quorvane_boost_atomic PRIVATE BOOST_ATOMIC_STATIC_LINK
                           BOOST_ATOMIC_SOURCE)
target_include_directories(quorvane_boost_atomic PRIVATE ${boost}/atomic/src)
target_link_libraries(quorvane_boost_atomic PUBLIC quorvane_boost_headers)

add_library(quorvane_boost_date_time STATIC
  ${boost}/date_time/src/gregorian/greg_month.cpp)
target_link_libraries(quorvane_boost_date_time PUBLIC quorvane_boost_headers)

add_library(quorvane_boost_chrono STATIC
  ${boost}/chrono/src/chrono.cpp ${boost}/chrono/src/thread_clock.cpp
  ${boost}/chrono/src/process_cpu_clocks.cpp)
target_compile_definitions(quorvane_boost_chrono PUBLIC BOOST_CHRONO_STATIC_LINK)
target_link_libraries(quorvane_boost_chrono PUBLIC quorvane_boost_headers)
add_library(Boost::chrono ALIAS quorvane_boost_chrono)

add_library(quorvane_boost_thread STATIC
  ${boost}/thread/src/win32/thread.cpp
  ${boost}/thread/src/win32/tss_pe.cpp
  ${boost}/thread/src/win32/thread_primitives.cpp
  ${boost}/thread/src/future.cpp)
target_compile_definitions(quorvane_boost_thread PRIVATE BOOST_THREAD_BUILD_LIB)
target_compile_definitions(quorvane_boost_thread PUBLIC BOOST_THREAD_WIN32)
target_link_libraries(quorvane_boost_thread PUBLIC quorvane_boost_chrono
                      quorvane_boost_atomic quorvane_boost_date_time)
add_library(Boost::thread ALIAS quorvane_boost_thread)

foreach(target quorvane_boost_atomic quorvane_boost_date_time
               quorvane_boost_chrono quorvane_boost_thread)
  quorvane_quiet_dependency(${target})
endforeach()

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
  quorvane_quiet_dependency(${target})
  add_library(GTest::${target} ALIAS ${target})
endforeach()

if(IS_DIRECTORY ${deps}/benchmark)
  set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
  add_subdirectory(${deps}/benchmark ${CMAKE_BINARY_DIR}/benchmark
                   EXCLUDE_FROM_ALL)
  quorvane_quiet_dependency(benchmark)
  set(benchmark_FOUND TRUE)
endif()

# quorvane-rec.exe's media libraries (FFmpeg, x264, FreeType), static, built
# by tools/windows/build-media.sh into the user's cache and linked from
# media/.  Without them the build leaves quorvane-rec.exe out.
set(media ${deps}/media)
if(EXISTS ${media}/link-libraries.txt)
  file(READ ${media}/link-libraries.txt media_libraries)
  separate_arguments(media_libraries UNIX_COMMAND "${media_libraries}")
  add_library(quorvane_media INTERFACE)
  target_include_directories(quorvane_media SYSTEM INTERFACE ${media}/include)
  target_link_directories(quorvane_media INTERFACE ${media}/lib)
  target_link_libraries(quorvane_media INTERFACE ${media_libraries})
  add_library(PkgConfig::LIBAV ALIAS quorvane_media)
  # The label font that quorvane-rec.exe uses unless told another, kept
  # beside the program (FFmpeg has no font lookup there).
  set(QUORVANE_LABEL_FONT /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
endif()
