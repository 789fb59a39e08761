# The game-start tests run build/zorvane-cmd as the launcher that quits after starting the game.
if(TARGET integration_launch AND TARGET zorvane-cmd)
    add_dependencies(integration_launch zorvane-cmd)
endif()
