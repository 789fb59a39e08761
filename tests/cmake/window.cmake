# Shell tests: the unit and integration tests of the shell's services link its window-less part;
# the window test drives the launcher under Xvfb.
foreach(target unit_log unit_single_instance unit_ipc unit_restart integration_single_instance)
    target_link_libraries(${target} PRIVATE shell_services)
endforeach()

add_dependencies(integration_single_instance zorvane-launcher-test zorvane-launcher)
target_include_directories(integration_single_instance PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The window test, on an Xvfb server of its own (not the developer's display), kept apart
# from the other tests by its label. The screenshot goes to build/artifacts/window.png.
add_executable(window_launcher ${PROJECT_SOURCE_DIR}/tests/window/launcher_window_test.cpp)
target_include_directories(window_launcher PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(window_launcher PRIVATE GTest::gtest_main nlohmann_json::nlohmann_json
                                              test_support)
target_compile_definitions(window_launcher PRIVATE ZORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                                   ZORVANE_EMBEDDED_DIR="${ZORVANE_EMBEDDED_DIR}")
add_dependencies(window_launcher zorvane-launcher-test)
add_test(NAME window.launcher COMMAND env -u DISPLAY $<TARGET_FILE:window_launcher>)
set_tests_properties(window.launcher PROPERTIES LABELS window TIMEOUT 180
                     FIXTURES_REQUIRED displays ENVIRONMENT ${ZORVANE_DISPLAY_TAG})

# The window read through AT-SPI, as a screen reader reads it, on a session bus of the test's own.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
add_executable(window_accessible ${PROJECT_SOURCE_DIR}/tests/window/accessible_window_test.cpp)
target_include_directories(window_accessible PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(window_accessible PRIVATE GTest::gtest_main PkgConfig::ATSPI test_support)
target_compile_definitions(window_accessible PRIVATE ZORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(window_accessible zorvane-launcher-test)
add_test(NAME window.accessible COMMAND env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS
                                        $<TARGET_FILE:window_accessible>)
set_tests_properties(window.accessible PROPERTIES LABELS window TIMEOUT 180
                     FIXTURES_REQUIRED displays ENVIRONMENT ${ZORVANE_DISPLAY_TAG})

# Every X server a test started has ended with it: the run's start is noted first, and the check
# runs after the last test that may start a display.
add_test(NAME displays.run_started
         COMMAND sh -c "cut -d' ' -f1 /proc/uptime > '${CMAKE_BINARY_DIR}/displays-since'")
add_test(NAME displays.none_left
         COMMAND ${PROJECT_SOURCE_DIR}/tests/window/no_displays_left.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/displays-since)
set_tests_properties(displays.run_started PROPERTIES FIXTURES_SETUP displays)
set_tests_properties(displays.none_left PROPERTIES FIXTURES_CLEANUP displays)
