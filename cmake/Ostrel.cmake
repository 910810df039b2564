# Project-wide compiler settings and the helpers every folder's CMakeLists uses.

add_compile_options(-Wall -Wextra -Wpedantic)
if(OSTREL_WERROR)
  add_compile_options(-Werror)
endif()

if(OSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)

# Every subfolder of DIR that holds a CMakeLists.txt, in name order, is added.
# Each subsystem owns its folders, so adding one never edits a shared file.
function(ostrel_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# ostrel_test(NAME SOURCES ... LIBS ... [LABELS ...]): one GoogleTest executable; each case becomes a CTest test.
function(ostrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(props)
  if(T_LABELS)
    set(props PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
endfunction()

# ostrel_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark executable; not part of the test run.
function(ostrel_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# ostrel_fuzz(NAME SOURCES ... LIBS ... CORPUS dir): a libFuzzer target; the test run replays its corpus briefly.
function(ostrel_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # New inputs go to a folder in the build tree, so the committed seeds stay as they are.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${scratch})
  # Under a temporary folder of its own, which must be empty again when the run ends.
  add_test(NAME ${name}_smoke
           COMMAND ${CMAKE_COMMAND} -DTEMP=${CMAKE_CURRENT_BINARY_DIR}/${name}_temp -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke.cmake
                   -- $<TARGET_FILE:${name}> -max_total_time=20 -timeout=5 -rss_limit_mb=2048 ${scratch} ${F_CORPUS})
endfunction()
