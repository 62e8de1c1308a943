# Build helpers shared by every module: warnings, sanitizers, ccache, tests.

find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

# QV_FUZZ: build the libFuzzer programs of the fuzz targets (clang only) instead of
# their corpus replay. Every object then carries the fuzzer's coverage hooks.
option(QV_FUZZ "Build the libFuzzer programs (clang)" OFF)
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
endif()

# QV_SANITIZE: empty, "address,undefined" or "thread".
set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()

add_compile_options(-Wall -Wextra)

# Linker option that refuses undefined symbols in a shared library. Clang links the
# sanitizer runtimes into the program only, so a sanitized library leaves their
# symbols for the program to provide: the check holds then only with GCC.
set(QV_NO_UNDEFINED_LINK_OPTION "")
if(NOT QV_SANITIZE OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QV_NO_UNDEFINED_LINK_OPTION -Wl,--no-undefined)
endif()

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

# qv_add_fuzz_targets(<module> TARGETS <name>... [LIBS ...] [INCLUDES ...] [DEPENDS ...])
# The fuzz targets of a module: fuzz/<name>.cc of the calling folder, each with its
# committed corpus in fuzz/corpus/<name>/ (see fuzz/fuzz_target.h). With QV_FUZZ one
# libFuzzer program fuzz_<name> per target (aggregate target qv_fuzzers, listed in
# fuzz_targets.txt for `make fuzz`); otherwise one replay program <module>_fuzz_replay
# for all of them and one ctest test fuzz_replay.<name> per target.
function(qv_add_fuzz_targets module)
  cmake_parse_arguments(ARG "" "" "TARGETS;LIBS;INCLUDES;DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  if(QV_FUZZ)
    if(NOT TARGET qv_fuzzers)
      add_custom_target(qv_fuzzers)
    endif()
    foreach(name IN LISTS ARG_TARGETS)
      add_executable(fuzz_${name} ${dir}/${name}.cc)
      target_compile_definitions(fuzz_${name} PRIVATE QV_FUZZ_LIBFUZZER)
      target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${ARG_INCLUDES})
      target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      add_dependencies(qv_fuzzers fuzz_${name})
      if(ARG_DEPENDS)
        add_dependencies(fuzz_${name} ${ARG_DEPENDS})
      endif()
      file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name} ${dir}/corpus/${name}\n")
    endforeach()
  else()
    set(sources ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    foreach(name IN LISTS ARG_TARGETS)
      list(APPEND sources ${dir}/${name}.cc)
    endforeach()
    add_executable(${module}_fuzz_replay ${sources})
    target_include_directories(${module}_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${ARG_INCLUDES})
    target_link_libraries(${module}_fuzz_replay PRIVATE ${ARG_LIBS})
    if(ARG_DEPENDS)
      add_dependencies(${module}_fuzz_replay ${ARG_DEPENDS})
    endif()
    foreach(name IN LISTS ARG_TARGETS)
      add_test(NAME fuzz_replay.${name}
               COMMAND ${module}_fuzz_replay ${name} ${dir}/corpus/${name}
               WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300 LABELS fuzz_replay)
    endforeach()
  endif()
endfunction()
