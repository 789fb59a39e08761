# unit_assets tests the lookup on small tables of its own and the generated table against the
# folder it was made from. The shell normally includes assets.cmake; the guard in it makes this
# include a no-op then, and lets the asset tests build before the shell exists.
include(${PROJECT_SOURCE_DIR}/shell/assets.cmake)
if(TARGET unit_assets)
    target_link_libraries(unit_assets PRIVATE shell_assets PkgConfig::BROTLI)
    target_compile_definitions(unit_assets PRIVATE
        ZORVANE_EMBEDDED_DIR="${ZORVANE_EMBEDDED_DIR}")
endif()
