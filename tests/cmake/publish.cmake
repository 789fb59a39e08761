# The publisher test also runs the zorvane-publish program.
add_dependencies(integration_publisher zorvane-publish)
