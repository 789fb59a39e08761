# The self-update tests use the shell's window-less part (the service and minisign) and build
# archives of their own with libarchive.
foreach(target unit_self_update integration_launcher_update)
    if(TARGET ${target} AND TARGET shell_services)
        target_link_libraries(${target} PRIVATE shell_services)
    endif()
endforeach()
if(TARGET unit_self_update)
    pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
    target_link_libraries(unit_self_update PRIVATE PkgConfig::LIBARCHIVE)
endif()

