# The command runner test starts build/zorvane-cmd as a process.
add_dependencies(integration_cmd zorvane-cmd)
