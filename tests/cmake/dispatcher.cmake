# The command runner test starts build/zorvane-cmd as a process.
if(TARGET integration_cmd AND TARGET zorvane-cmd)
    add_dependencies(integration_cmd zorvane-cmd)
endif()
