# The owner's page: backoffice/page/ -> BUILD_DIR/admin-page/ through Vite
# (its own config, vite.admin.config.js), then compiled into a GResource the
# back office carries in its binary (admin_page_resource.c). Re-runs when a
# source of the page, the lock file or a config changes.
#
# TARVIK_PREBUILT_ADMIN_PAGE names an already built owner's page to embed
# instead (no npm): for builds of the native code alone.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(TARVIK_PREBUILT_ADMIN_PAGE "" CACHE PATH
    "Embed this already built owner's page directory instead of building backoffice/page/ (empty: build it)")

set(TARVIK_ADMIN_PAGE_STAMP ${CMAKE_BINARY_DIR}/admin-page.stamp)
if(TARVIK_PREBUILT_ADMIN_PAGE)
  set(TARVIK_ADMIN_DIST_DIR ${TARVIK_PREBUILT_ADMIN_PAGE})
  add_custom_command(
    OUTPUT ${TARVIK_ADMIN_PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E touch ${TARVIK_ADMIN_PAGE_STAMP}
    DEPENDS ${TARVIK_PREBUILT_ADMIN_PAGE}/index.html
    VERBATIM)
else()
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(TARVIK_ADMIN_DIST_DIR ${CMAKE_BINARY_DIR}/admin-page)
  file(GLOB_RECURSE TARVIK_ADMIN_PAGE_SOURCES CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/backoffice/page/*)
  # The register's money rules are the owner's page's too.
  list(APPEND TARVIK_ADMIN_PAGE_SOURCES ${CMAKE_SOURCE_DIR}/web/script/money.js
       ${CMAKE_SOURCE_DIR}/web/script/units.js)
  add_custom_command(
    OUTPUT ${TARVIK_ADMIN_PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DNPM=${NPM_EXECUTABLE}
            -DNPM_SCRIPT=build:admin
            -DOUT_DIR=${TARVIK_ADMIN_DIST_DIR}
            -DSTAMP=${TARVIK_ADMIN_PAGE_STAMP}
            -P ${CMAKE_SOURCE_DIR}/cmake/build-page.cmake
    DEPENDS ${TARVIK_ADMIN_PAGE_SOURCES}
            ${CMAKE_SOURCE_DIR}/package.json
            ${CMAKE_SOURCE_DIR}/package-lock.json
            ${CMAKE_SOURCE_DIR}/vite.admin.config.js
            ${CMAKE_SOURCE_DIR}/tailwind.admin.config.js
            ${CMAKE_SOURCE_DIR}/cmake/build-page.cmake
    COMMENT "Building the owner's page into ${TARVIK_ADMIN_DIST_DIR}"
    VERBATIM)
endif()

set(TARVIK_ADMIN_PAGE_RESOURCE ${CMAKE_BINARY_DIR}/admin_page_resource.c)
add_custom_command(
  OUTPUT ${TARVIK_ADMIN_PAGE_RESOURCE}
  COMMAND ${CMAKE_COMMAND}
          -DPAGE_DIR=${TARVIK_ADMIN_DIST_DIR}
          -DCOMPILER=${GLIB_COMPILE_RESOURCES}
          -DOUT=${TARVIK_ADMIN_PAGE_RESOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed-admin-page.cmake
  DEPENDS ${TARVIK_ADMIN_PAGE_STAMP} ${CMAKE_SOURCE_DIR}/cmake/embed-admin-page.cmake
  COMMENT "Embedding the owner's page"
  VERBATIM)
add_custom_target(admin_page DEPENDS ${TARVIK_ADMIN_PAGE_RESOURCE})
