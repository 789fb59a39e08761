# The self-update tests use the shell's window-less part (the service and minisign) and build
# archives of their own with libarchive.
foreach(target unit_updater integration_launcher_update)
    target_link_libraries(${target} PRIVATE shell_services)
endforeach()
# The probe of a new launcher is tried on the real launcher cut short.
add_dependencies(integration_launcher_update zorvane-launcher)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(unit_updater PRIVATE PkgConfig::LIBARCHIVE)

# The self-update under X: a copy of the test launcher replaces itself and restarts. It starts
# its own Xvfb (or uses DISPLAY) and ends it, so it needs no xvfb-run.
add_executable(window_self_update ${PROJECT_SOURCE_DIR}/tests/window/self_update_window_test.cpp)
target_include_directories(window_self_update PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(window_self_update PRIVATE GTest::gtest_main test_support platform_crypto)
target_compile_definitions(window_self_update PRIVATE ZORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(window_self_update zorvane-launcher-test)
add_test(NAME window.self_update COMMAND window_self_update)
set_tests_properties(window.self_update PROPERTIES LABELS window TIMEOUT 180)

# The trial start of a new launcher: the real launcher build is the previous launcher and the
# watcher, and a small program that answers "--version" as 0.6.6 and crashes otherwise is a new
# launcher that never comes up.
add_executable(crashes_at_start ${PROJECT_SOURCE_DIR}/tests/support/programs/crashes_at_start.c)
target_compile_definitions(crashes_at_start PRIVATE ANSWERED_VERSION="0.6.6")
set_target_properties(crashes_at_start PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# A real crash at start: built with the sanitizers it would end by their report and a status.
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options crashes_at_start ${property})
    if(options)
        list(FILTER options EXCLUDE REGEX "^-fsanitize")
        set_target_properties(crashes_at_start PROPERTIES ${property} "${options}")
    endif()
endforeach()
target_link_libraries(integration_launcher_trial PRIVATE shell_services)
add_dependencies(integration_launcher_trial zorvane-launcher crashes_at_start)
add_dependencies(window_self_update crashes_at_start)
