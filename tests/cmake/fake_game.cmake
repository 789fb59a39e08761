# The fake game: a tiny program that records how it was started (tests/support/fake_game). It
# lands at ${CMAKE_BINARY_DIR}/fake-game; tests copy it to where the launcher looks for the game.
add_executable(fake_game support/fake_game/main.cpp)
set_target_properties(fake_game PROPERTIES OUTPUT_NAME fake-game
                                           RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Every integration test may start it, so each is built after it.
get_property(zorvane_test_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(target ${zorvane_test_targets})
    if(target MATCHES "^integration_")
        add_dependencies(${target} fake_game)
        target_compile_definitions(${target} PRIVATE
                                   ZORVANE_FAKE_GAME="${CMAKE_BINARY_DIR}/fake-game")
    endif()
endforeach()
