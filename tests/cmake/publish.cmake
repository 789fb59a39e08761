# The publisher test also runs the zorvane-publish program.
if(TARGET integration_publisher AND TARGET zorvane-publish)
    add_dependencies(integration_publisher zorvane-publish)
endif()
