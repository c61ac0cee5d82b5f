# How the tests are registered: every test program runs inside the sandbox,
# one process a test; the sandbox keeps the build directory visible wherever
# it lies. Further arguments are test properties.
find_package(GTest REQUIRED)
find_package(X11 REQUIRED)
include(GoogleTest)

set(KORVELIN_SANDBOX ${PROJECT_SOURCE_DIR}/tests/support/sandbox)

# Builds the test program name from source, linked with support (harness or
# test_support), and registers its tests to run in the sandbox, started
# through no_uring first where uring is "without", their names with prefix.
function(korvelin_sandboxed_test name source support uring prefix)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${support} GTest::gtest_main)
  set(emulator "${KORVELIN_SANDBOX};${PROJECT_BINARY_DIR}")
  if(uring STREQUAL "without")
    list(APPEND emulator "$<TARGET_FILE:no_uring>")
    add_dependencies(${name} no_uring)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}" DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${ARGN})
endfunction()

function(sandboxed_test name source)
  korvelin_sandboxed_test(${name} ${source} harness with "" ${ARGN})
endfunction()

# The same tests again where io_uring is forbidden: the plain calls must give
# the same results.
function(sandboxed_test_without_uring name source)
  korvelin_sandboxed_test(${name} ${source} harness without without_uring. ${ARGN})
endfunction()

# The file-system engine's own tests, which the ThreadSanitizer run selects
# by their label: they link only the sandbox's helpers, so building one
# builds the engine and no window.
set(KORVELIN_ENGINE_TEST LABELS engine)

function(engine_test name source)
  korvelin_sandboxed_test(${name} ${source} test_support with "" ${KORVELIN_ENGINE_TEST} ${ARGN})
endfunction()

function(engine_test_without_uring name source)
  korvelin_sandboxed_test(${name} ${source} test_support without without_uring.
    ${KORVELIN_ENGINE_TEST} ${ARGN})
endfunction()
