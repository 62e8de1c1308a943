# Build helpers shared by every module: warnings, sanitizers, ccache, tests.

find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

# QV_SANITIZE: empty, "address,undefined" or "thread".
set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()

add_compile_options(-Wall -Wextra)

# qv_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One test program per module; each gtest case becomes a ctest test. LABELS go on
# every case (ctest -L <label>), and the aggregate target qv_tests_<label> builds
# all test programs of a label (the ThreadSanitizer build builds only "threaded").
function(qv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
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
