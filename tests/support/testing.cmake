# How the tests are registered: every test program runs inside the sandbox,
# one process a test; the sandbox keeps the build directory visible wherever
# it lies. Further arguments are test properties.
find_package(GTest REQUIRED)
find_package(X11 REQUIRED)
include(GoogleTest)

set(KORVELIN_SANDBOX ${PROJECT_SOURCE_DIR}/tests/support/sandbox)

function(sandboxed_test name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE harness GTest::gtest_main)
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${KORVELIN_SANDBOX};${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARGN})
endfunction()

# The same tests again where io_uring is forbidden: the plain calls must give
# the same results.
function(sandboxed_test_without_uring name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE harness GTest::gtest_main)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${KORVELIN_SANDBOX};${PROJECT_BINARY_DIR};$<TARGET_FILE:no_uring>")
  add_dependencies(${name} no_uring)
  gtest_discover_tests(${name} TEST_PREFIX without_uring. DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${ARGN})
endfunction()

# The file-system engine's own tests, which the ThreadSanitizer run selects.
set(KORVELIN_ENGINE_TEST LABELS engine)
