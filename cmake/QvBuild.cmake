# Build helpers shared by every module: warnings, sanitizers, ccache, tests.

find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  # The test programs share a precompiled header: ccache caches such compiles only when
  # told to ignore the header's defines and time stamps.
  set(QV_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${QV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
endif()

# QV_SANITIZE: empty, "address,undefined" or "thread".
set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QV_SANITIZE})
  # Line tables are all a symbolised stack needs; full debug information only makes the
  # sanitised builds slower (and -O1 would double their compile time for little gain in
  # test time). Assertions stay on (no NDEBUG).
  set(CMAKE_C_FLAGS_DEBUG "-g1")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
endif()

add_compile_options(-Wall -Wextra)

# qv_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One test program per module; each gtest case becomes a ctest test. LABELS go on
# every case (ctest -L <label>), and the aggregate target qv_tests_<label> builds
# all test programs of a label (the ThreadSanitizer build builds only "threaded").
#
# Test programs are built lighter than the code they test: -O1 with line tables in the
# optimised build, and one precompiled header of the test framework and the standard
# headers shared by all of them (the framework's templates are most of a test file's
# compile time).
set(QV_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
set(QV_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <chrono> <cstdint>
    <cstring> <filesystem> <functional> <map> <memory> <mutex> <set> <string> <string_view>
    <thread> <vector>)

function(qv_test_pch_target out)
  if(NOT TARGET qv_test_pch)
    file(WRITE ${CMAKE_BINARY_DIR}/qv_test_pch.cc "int main() { return 0; }\n")
    add_executable(qv_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/qv_test_pch.cc)
    target_link_libraries(qv_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(qv_test_pch PRIVATE ${QV_TEST_COMPILE_OPTIONS})
    target_precompile_headers(qv_test_pch PRIVATE ${QV_TEST_PCH_HEADERS})
  endif()
  set(${out} qv_test_pch PARENT_SCOPE)
endfunction()

function(qv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  qv_test_pch_target(pch)
  target_precompile_headers(${name} REUSE_FROM ${pch})
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(JOIN ARG_LABELS "\\;" labels)
    list(APPEND props LABELS "${labels}")
    foreach(label IN LISTS ARG_LABELS)
      if(NOT TARGET qv_tests_${label})
        add_custom_target(qv_tests_${label})
      endif()
      add_dependencies(qv_tests_${label} ${name})
    endforeach()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES ${props})
endfunction()
