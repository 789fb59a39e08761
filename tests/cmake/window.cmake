# Shell tests: the unit and integration tests of the shell's services link its window-less part;
# the window test drives the launcher under Xvfb.
foreach(target unit_log unit_single_instance unit_ipc integration_single_instance)
    if(TARGET ${target} AND TARGET shell_services)
        target_link_libraries(${target} PRIVATE shell_services)
    endif()
endforeach()
