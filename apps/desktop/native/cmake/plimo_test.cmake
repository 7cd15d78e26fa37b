# plimo_test(NAME SOURCES... LIBS ... [LABELS ...] [RESOURCE_LOCK name]): one GoogleTest
# executable registered with CTest; tests that share a RESOURCE_LOCK never run at once.
# A test sees the headers of the libraries in LIBS and the helpers below tests/.
function(plimo_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main plimo_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(properties LABELS "${T_LABELS}")
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
