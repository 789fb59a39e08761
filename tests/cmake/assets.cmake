# unit_assets tests the lookup on small tables of its own and the generated table against the
# folder it was made from. The shell has included assets.cmake already; its include guard makes
# this include a no-op.
include(${PROJECT_SOURCE_DIR}/shell/assets.cmake)
target_link_libraries(unit_assets PRIVATE shell_assets PkgConfig::BROTLI)
target_compile_definitions(unit_assets PRIVATE ZORVANE_EMBEDDED_DIR="${ZORVANE_EMBEDDED_DIR}")
