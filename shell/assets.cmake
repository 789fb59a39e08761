# The library `shell_assets`: the page's files as a generated Brotli table, and their lookup
# (shell/assets.hpp). Included by shell/CMakeLists.txt.
#
# With ZORVANE_BUILD_UI ON the page is built here: `npm ci` when ui/node_modules is missing or
# older than the lockfile (the same stamp as tools/deps.sh), then `vite build` into ui/dist.
# With it OFF, an existing ui/dist is embedded as it is, or else a tiny built-in placeholder page,
# so the C++ side builds on a machine without Node.
#
# The files are copied into the build folder first and embedded from that copy, so the table and
# ZORVANE_EMBEDDED_DIR (cache, internal: the copy, which the asset tests compare the table with)
# stay in step even when ui/dist is rebuilt later by someone else's `npm test`.
include_guard(GLOBAL)

set(_ui_dir ${PROJECT_SOURCE_DIR}/ui)
set(_embed_out ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(_csp ${_ui_dir}/csp.json)

if(ZORVANE_BUILD_UI)
    find_program(ZORVANE_NPM npm REQUIRED)
    find_program(ZORVANE_NODE node REQUIRED)
    set(_lock_stamp ${_ui_dir}/node_modules/.lock-stamp)
    add_custom_command(
        OUTPUT ${_lock_stamp}
        COMMAND ${ZORVANE_NPM} ci --no-audit --no-fund
        COMMAND ${CMAKE_COMMAND} -E copy ${_ui_dir}/package-lock.json ${_lock_stamp}
        DEPENDS ${_ui_dir}/package-lock.json
        WORKING_DIRECTORY ${_ui_dir}
        COMMENT "Installing the page's npm packages"
        VERBATIM)

    # Every input of the page build: its sources and images, the icon drawings under assets/,
    # and the files that configure the build.
    file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${_ui_dir}/src/* ${_ui_dir}/assets/*)
    set(_dist_stamp ${CMAKE_BINARY_DIR}/generated/ui-dist.stamp)
    add_custom_command(
        OUTPUT ${_dist_stamp}
        COMMAND ${ZORVANE_NODE} node_modules/vite/bin/vite.js build --logLevel warn
        COMMAND ${CMAKE_COMMAND} -E touch ${_dist_stamp}
        DEPENDS ${_lock_stamp} ${_ui_sources} ${_ui_dir}/index.html ${_ui_dir}/vite.config.ts
                ${_ui_dir}/package.json ${_ui_dir}/tsconfig.json
        WORKING_DIRECTORY ${_ui_dir}
        COMMENT "Building the page (vite build)"
        VERBATIM)
    set(_embed_dir ${_ui_dir}/dist)
    set(_embed_depends ${_dist_stamp})
else()
    if(EXISTS ${_ui_dir}/dist/index.html)
        set(_embed_dir ${_ui_dir}/dist)
    else()
        set(_embed_dir ${PROJECT_SOURCE_DIR}/tools/embed_assets/placeholder)
    endif()
    # A page built (or removed) later changes this list, which makes CMake look again.
    file(GLOB_RECURSE _embed_depends CONFIGURE_DEPENDS ${_ui_dir}/dist/*)
    if(NOT _embed_dir STREQUAL ${_ui_dir}/dist)
        file(GLOB_RECURSE _placeholder CONFIGURE_DEPENDS ${_embed_dir}/*)
        list(APPEND _embed_depends ${_placeholder})
    endif()
    message(STATUS "Embedding the page from ${_embed_dir}")
endif()
set(_snapshot ${CMAKE_BINARY_DIR}/generated/page)
set(ZORVANE_EMBEDDED_DIR ${_snapshot} CACHE INTERNAL "Folder embedded into the launcher")

add_custom_command(
    OUTPUT ${_embed_out}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_snapshot}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${_embed_dir} ${_snapshot}
    COMMAND embed_assets ${_snapshot} ${_csp} ${_embed_out}
    DEPENDS embed_assets ${_csp} ${_embed_depends}
    COMMENT "Embedding the page's files"
    VERBATIM)

add_library(shell_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/assets.cpp ${_embed_out})
target_include_directories(shell_assets PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shell_assets PUBLIC platform_log PkgConfig::BROTLI fmt::fmt)
