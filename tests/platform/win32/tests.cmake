# The tests of arearoll.exe, run under Wine through tests/platform/win32/wine-run.sh
# (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR): every test that does not
# need a POSIX host, the Windows tests of tests/platform/win32, and the comparison of
# arearoll.exe with the host build. Each is skipped where wine64 is missing.

# GoogleTest built from its sources for mingw-w64: Debian's googletest
# package keeps them in /usr/src/googletest (tools/setup.sh installs it).
set(AREAROLL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for Windows")
if(NOT EXISTS ${AREAROLL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${AREAROLL_GTEST_SOURCE}: install googletest (tools/setup.sh)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${AREAROLL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Host only: what forks, a pseudo-terminal, the drive map, the POSIX seam
# (each file says so at its top). repair_test.cpp cuts runs off and makes
# them fail at every system call through the POSIX seam, in forked children;
# tests/platform/win32/sweep_test.cpp does the same through the seam under
# Windows, in processes of this program, and the comparison repairs runs cut
# off under Wine and by the host.
# progress_test.cpp watches the percentage on a pseudo-terminal; the
# comparison shows that redirected output has none on Windows either.
# takeback_test.cpp makes /UNDO fail and die at every call through the POSIX
# seam (sweep_test.cpp kills and fails /UNDO at every other call under Windows);
# check_test.cpp holds the run lock with an open-file-description lock;
# plan_test.cpp takes the locks away through the POSIX seam. The comparison
# runs /UNDO, /CHECK and /PLAN under Wine, and tests/platform/win32 /CHECK beside a
# run that holds the lock.
list(FILTER AREAROLL_TEST_SOURCES EXCLUDE REGEX
     "posix|/(repair|progress|takeback|check|plan)_test\\.cpp$")
file(GLOB AREAROLL_WIN32_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/*_test.cpp)
set(AREAROLL_ALL_WIN32_TESTS ${AREAROLL_TEST_SOURCES} ${AREAROLL_WIN32_TEST_SOURCES})

add_executable(arearoll_tests ${AREAROLL_ALL_WIN32_TESTS} support/program-win32.cpp platform/win32/test_main.cpp)
target_link_libraries(arearoll_tests PRIVATE arearoll_core gtest)
target_include_directories(arearoll_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(arearoll_tests PRIVATE ${AREAROLL_WARNINGS})
target_compile_definitions(arearoll_tests PRIVATE AREAROLL_VERSION="${PROJECT_VERSION}"
  AREAROLL_BUG_ADDRESS="${AREAROLL_BUG_ADDRESS}")

# Another node: holds a lock or a file open from a process of its own.
add_executable(arearoll_holder platform/win32/holder.cpp)
target_compile_options(arearoll_holder PRIVATE ${AREAROLL_WARNINGS})

# The tests find arearoll.exe and the holder beside themselves.
set_target_properties(arearoll_tests arearoll_holder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(arearoll_tests arearoll arearoll_holder)

set(AREAROLL_WINE_STATE ${CMAKE_BINARY_DIR}/wine-prefix.path)
add_test(NAME win32.wine_prefix_made
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --make-prefix)
add_test(NAME win32.wine_prefix_removed
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --remove-prefix)
set_tests_properties(win32.wine_prefix_made PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(win32.wine_prefix_removed PROPERTIES FIXTURES_CLEANUP wine_prefix)
set_tests_properties(win32.wine_prefix_made win32.wine_prefix_removed PROPERTIES
  ENVIRONMENT AREAROLL_WINE_STATE=${AREAROLL_WINE_STATE} SKIP_RETURN_CODE 77 TIMEOUT 300)

# One CTest test per GoogleTest test, found in the sources: listing them by
# running the program would need Wine at build time.
gtest_add_tests(TARGET arearoll_tests SOURCES ${AREAROLL_ALL_WIN32_TESTS} TEST_PREFIX win32. TEST_LIST win32_tests)
set_tests_properties(${win32_tests} PROPERTIES
  FIXTURES_REQUIRED wine_prefix
  ENVIRONMENT AREAROLL_WINE_STATE=${AREAROLL_WINE_STATE}
  SKIP_RETURN_CODE 77 TIMEOUT 300)

# arearoll.exe under Wine against the host build, on the same drives. The
# host build is build/arearoll of the default preset unless told otherwise.
set(AREAROLL_HOST_BINARY ${PROJECT_SOURCE_DIR}/build/arearoll CACHE FILEPATH "The host build's arearoll")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME win32.wine_matches_host
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/wine_compare.py
          --exe $<TARGET_FILE:arearoll> --host ${AREAROLL_HOST_BINARY})
set_tests_properties(win32.wine_matches_host PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
