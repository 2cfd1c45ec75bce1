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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "TAV_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    # The discovered tests get their labels from a script CTest reads after
    # the list of them: through gtest_discover_tests's PROPERTIES a list of
    # labels would arrive as one label, or its second label as a property.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
         "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()

if(TAV_TESTS)
  include(GoogleTest)
endif()
