# The game-start tests run build/zorvane-cmd as the launcher that quits after starting the game.
add_dependencies(integration_launch zorvane-cmd)
