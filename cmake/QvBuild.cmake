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
# clang checks the headers inside a precompiled header by time stamp; one ccache
# returns may carry other stamps than the headers on disk (a package update touches
# them, content unchanged). Check such a header's content instead, and keep the
# header's own time out of it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fpch-validate-input-files-content "SHELL:-Xclang -fno-pch-timestamp")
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
  # Line tables are all a symbolised stack needs; full debug information only makes the
  # sanitised builds slower. Assertions stay on (no NDEBUG).
  set(CMAKE_C_FLAGS_DEBUG "-g1")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
endif()

# The code under test is built at -O1 in the sanitised debug builds: the tests then
# run in less than half the time (the standard algorithms and the simulator's page
# loops are not left as calls), for a quarter more compile time. The test programs'
# own files stay at -O0 (see qv_add_gtest), which keeps them cheap to compile.
set(QV_SANITIZE_LIB_OPT "-O1" CACHE STRING "Optimisation of non-test code in sanitised debug builds")
if(QV_SANITIZE AND QV_SANITIZE_LIB_OPT)
  add_compile_options($<$<CONFIG:Debug>:${QV_SANITIZE_LIB_OPT}>)
endif()

# The sanitised builds link with lld where clang has it: about 2.5 times faster than
# the default linker on the large test programs.
if(QV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  find_program(QV_LLD ld.lld)
  if(QV_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

add_compile_options(-Wall -Wextra)

# Linker option that refuses undefined symbols in a shared library. Clang links the
# sanitizer runtimes into the program only, so a sanitized library leaves their
# symbols for the program to provide: the check holds then only with GCC.
set(QV_NO_UNDEFINED_LINK_OPTION "")
if(NOT QV_SANITIZE OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QV_NO_UNDEFINED_LINK_OPTION -Wl,--no-undefined)
endif()

# qv_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [QT] [SERIAL])
# One test program per module; each gtest case becomes a ctest test. LABELS go on
# every case (ctest -L <label>), and the aggregate target qv_tests_<label> builds
# all test programs of a label (the ThreadSanitizer build builds only "threaded").
# QT: a Qt Widgets test program: its main makes the QApplication on the offscreen
# platform unless QT_QPA_PLATFORM is set, and QV_TEST_OUTPUT_DIR names the build's
# test-output/ folder for pictures. SERIAL: its cases hold the ctest resource lock
# "qv_serial": they run one at a time, beside other tests but never beside another
# SERIAL case (whole boards on windows and real threads, the station program).
#
# Test programs are built lighter than the code they test: -O1 with line tables in the
# optimised build, and one precompiled header of the test framework and the standard
# headers shared by all of them (the framework's templates are most of a test file's
# compile time); Qt test programs share one of their own with the Qt headers added.
set(QV_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
if(QV_SANITIZE AND QV_SANITIZE_LIB_OPT)
  list(APPEND QV_TEST_COMPILE_OPTIONS $<$<CONFIG:Debug>:-O0>)
endif()
set(QV_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <chrono> <cstdint>
    <cstring> <filesystem> <functional> <map> <memory> <mutex> <set> <string> <string_view>
    <thread> <vector>)
set(QV_TEST_QT_PCH_HEADERS ${QV_TEST_PCH_HEADERS} <QtCore> <QtGui> <QtWidgets>)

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

function(qv_test_qt_pch_target out)
  if(NOT TARGET qv_test_qt_pch)
    file(WRITE ${CMAKE_BINARY_DIR}/qv_test_qt_pch.cc "int main() { return 0; }\n")
    add_executable(qv_test_qt_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/qv_test_qt_pch.cc)
    target_link_libraries(qv_test_qt_pch PRIVATE GTest::gtest GTest::gmock Qt6::Widgets)
    target_compile_options(qv_test_qt_pch PRIVATE ${QV_TEST_COMPILE_OPTIONS})
    target_precompile_headers(qv_test_qt_pch PRIVATE ${QV_TEST_QT_PCH_HEADERS})
  endif()
  set(${out} qv_test_qt_pch PARENT_SCOPE)
endfunction()

# QV_TESTS_IN_ALL=OFF leaves the test programs out of the default build (the target
# qv_tests still builds them all): `make build` and `make run` build the optimised tree so.
option(QV_TESTS_IN_ALL "Build the test programs with the default target" ON)
if(NOT TARGET qv_tests)
  add_custom_target(qv_tests)
endif()

# The test programs compile in batches of QV_UNITY_TESTS files (0: one object a file):
# the test framework's templates, which are most of a test file's compile time, are
# then generated once a batch, which makes a test program about three times cheaper to
# build. Names at file scope (anonymous namespaces included) must therefore differ
# between the files of a program. The files listed in QV_NO_UNITY_FILES (paths from
# the project's top) still compile one by one until their names are made distinct.
set(QV_UNITY_TESTS 8 CACHE STRING "Files per batch of a test program's build (0: no batches)")
set(QV_NO_UNITY_FILES
    app/device/tests/cis_layout_test.cc app/device/tests/k641a_block_lists_test.cc
    app/device/tests/k641a_card_mode_choice_test.cc app/device/tests/k641a_card_mode_test.cc
    app/device/tests/k641a_copy_test_native_test.cc app/device/tests/k641a_copy_test_test.cc
    app/device/tests/k641a_detect_test.cc app/device/tests/k641a_init_entry_test.cc
    app/device/tests/k641a_init_exec_test.cc app/device/tests/k641a_init_images_test.cc
    app/device/tests/k641a_open_short_test.cc app/device/tests/k641a_precheck_test.cc
    app/device/tests/k641a_remp_test.cc app/device/tests/k641a_two_profiles_test.cc
    app/dialogs/tests/other_setting_page_test.cc app/dialogs/tests/product_info_page_test.cc
    app/jobs/tests/device_factory_real_test.cc app/window/tests/board_layout_test.cc
    app/window/tests/device_info_text_test.cc app/window/tests/operator_controls_test.cc
    app/window/tests/port_status_text_test.cc binsort/tests/bc_table_test.cc
    binsort/tests/device_test.cc binsort/tests/erase_steps_test.cc binsort/tests/ft_param_test.cc
    binsort/tests/page_sets_test.cc binsort/tests/pretests_test.cc binsort/tests/read_retry_test.cc
    binsort/tests/scan_dispatch_test.cc binsort/tests/setup_test.cc binsort/tests/slc_scan_test.cc
    binsort/tests/slc_table_test.cc binsort/tests/sort_out_sections_test.cc
    binsort/tests/xlc_scan_test.cc dginit_k641/tests/cis_image_test.cc
    dginit_k641/tests/ddr_decision_test.cc dginit_k641/tests/firmware_image_test.cc
    dginit_k641/tests/flash_family_test.cc dginit_k641/tests/flash_mix_test.cc
    dginit_k641/tests/fs_bitmap_test.cc dginit_k641/tests/init_code_loading_test.cc
    dginit_k641/tests/isp_writing_test.cc dginit_k641/tests/link_table_writer_test.cc
    dginit_k641/tests/native_bitmap_test.cc dginit_k641/tests/protected_tables_test.cc
    dginit_k641/tests/remp_procedure_test.cc dginit_k641/tests/strong_pages_test.cc
    dginit_k641/tests/zot_sorting_info_test.cc portsentry/tests/identify_test.cc
    portsentry/tests/sentry_test.cc sim/tests/sorting_read_param_test.cc)

function(qv_add_gtest name)
  cmake_parse_arguments(ARG "QT;SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(QV_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_TESTS})
    foreach(src IN LISTS ARG_SOURCES)
      get_filename_component(path ${src} ABSOLUTE)
      file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
      if(path IN_LIST QV_NO_UNITY_FILES)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  add_dependencies(qv_tests ${name})
  if(NOT QV_TESTS_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_ui_test_main Qt6::Widgets
                          GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
                               QV_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
    qv_test_qt_pch_target(pch)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    qv_test_pch_target(pch)
  endif()
  target_compile_options(${name} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  # Every test program can use the shared test limits (hang_limit.h).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests/support)
  target_precompile_headers(${name} REUSE_FROM ${pch})
  set(props TIMEOUT 300)
  if(ARG_SERIAL)
    list(APPEND props RESOURCE_LOCK qv_serial)
  endif()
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

# Precompiled standard (and, for the window libraries, Qt) headers for the library code
# of the clang builds: parsing the headers is about half of a library file's compile
# time. One header is built per set of flags a compiler checks against it (position-
# independent code, symbol visibility, Qt), and every library target with those flags
# reuses it. Run once at the end of the top-level list, when every target exists.
set(QV_LIB_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint>
    <cstdio> <cstring> <deque> <filesystem> <functional> <map> <memory> <mutex> <optional> <set>
    <span> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
option(QV_LIB_PCH "Precompiled headers for library code (clang)" ON)

function(qv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qv_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qv_apply_library_pch)
  if(NOT QV_LIB_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  qv_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp)$")
    list(LENGTH sources count)
    if(count LESS 2)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    set(qt OFF)
    if(libs MATCHES "Qt6::")
      set(qt ON)
    endif()
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    get_target_property(inlines ${t} VISIBILITY_INLINES_HIDDEN)
    if(NOT visibility)
      set(visibility default)
    endif()
    if(NOT inlines)
      set(inlines OFF)
    endif()
    set(donor qv_lib_pch_${visibility}_${inlines}_${qt})
    if(NOT TARGET ${donor})
      file(WRITE ${CMAKE_BINARY_DIR}/${donor}.cc "")
      add_library(${donor} STATIC EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/${donor}.cc)
      set_target_properties(${donor} PROPERTIES CXX_VISIBILITY_PRESET ${visibility}
                            VISIBILITY_INLINES_HIDDEN ${inlines})
      set(headers ${QV_LIB_PCH_HEADERS})
      if(qt)
        target_link_libraries(${donor} PRIVATE Qt6::Widgets)
        list(APPEND headers <QtCore> <QtGui> <QtWidgets>)
      endif()
      list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
      target_precompile_headers(${donor} PRIVATE ${headers})
    endif()
    target_precompile_headers(${t} REUSE_FROM ${donor})
  endforeach()
endfunction()
