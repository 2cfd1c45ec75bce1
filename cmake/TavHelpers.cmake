# tav_library(NAME SOURCES a.cpp b.cpp DEPS lib...)
#   A static library of one subsystem folder.
function(tav_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# tav_test(NAME SOURCES a_test.cpp DEPS lib... [LABELS l...])
#   A GoogleTest executable registered with CTest, one CTest entry per case.
function(tav_test name)
  if(NOT TAV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  # One variable only: a list here would be split into property pairs.
  set(properties ENVIRONMENT "TAV_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    # Each label after the first would be taken for a property name: the
    # list passes four expansions on its way into the discovered tests'
    # file, each of which halves the backslashes in front of a ";".
    string(REPEAT "\\" 16 escape)
    string(REPLACE ";" "${escape};" labels "${ARG_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

if(TAV_TESTS)
  include(GoogleTest)
endif()
