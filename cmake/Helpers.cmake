# p2w_add_gtest(NAME name LABEL label SOURCES ... LIBS ...)
# One GoogleTest executable; each test case becomes a CTest test with the label.
function(p2w_add_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    P2W_SOURCE_DIR="${CMAKE_SOURCE_DIR}" P2W_BIN_DIR="${P2W_BIN_DIR}"
    P2W_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  # Only the x11 tests show windows on the (virtual) display; every other test
  # runs its windows on the headless backend, even under xvfb-run.
  # The x11 tests share one display, its pointer and its keyboard: one at a
  # time.
  if(T_LABEL STREQUAL "x11")
    set(_props ENVIRONMENT "P2W_BACKEND=gtk" RESOURCE_LOCK x11-display)
  else()
    set(_props ENVIRONMENT "P2W_BACKEND=headless")
  endif()
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${P2W_BIN_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${_props})
endfunction()
