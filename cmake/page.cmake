# The page build: web/ -> BUILD_DIR/page/ through Vite (Tailwind through
# PostCSS). Runs at build time and again whenever a page source, the lock file
# or the API base address changes. npm dependencies are installed from the lock
# file when they are missing. Each build tree has its own page, so two trees
# never overwrite or embed each other's.
#
# TARVIK_PREBUILT_PAGE names an already built page directory to embed instead
# (no npm, no page build): for builds of the native code alone.
find_program(NODE_EXECUTABLE node)
set(TARVIK_PREBUILT_PAGE "" CACHE PATH
    "Embed this already built page directory instead of building web/ (empty: build it)")

if(TARVIK_PREBUILT_PAGE)
  set(TARVIK_DIST_DIR ${TARVIK_PREBUILT_PAGE})
  set(TARVIK_PAGE_STAMP ${CMAKE_BINARY_DIR}/page.stamp)
  # Re-embed when the prebuilt page's entry file changes.
  add_custom_command(
    OUTPUT ${TARVIK_PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E touch ${TARVIK_PAGE_STAMP}
    DEPENDS ${TARVIK_PREBUILT_PAGE}/index.html
    VERBATIM)
  add_custom_target(page ALL DEPENDS ${TARVIK_PAGE_STAMP})
  return()
endif()

find_program(NPM_EXECUTABLE npm REQUIRED)
if(NOT NODE_EXECUTABLE)
  message(FATAL_ERROR "node is required to build the page")
endif()

set(TARVIK_DIST_DIR ${CMAKE_BINARY_DIR}/page)
set(TARVIK_PAGE_STAMP ${CMAKE_BINARY_DIR}/page.stamp)

file(GLOB_RECURSE TARVIK_PAGE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/web/*)
set(TARVIK_PAGE_CONFIG
    ${CMAKE_SOURCE_DIR}/package.json
    ${CMAKE_SOURCE_DIR}/package-lock.json
    ${CMAKE_SOURCE_DIR}/vite.config.js
    ${CMAKE_SOURCE_DIR}/tailwind.config.js
    ${CMAKE_SOURCE_DIR}/postcss.config.js)

# The base address is part of the stamp's inputs, so changing it rebuilds.
set(TARVIK_API_BASE_FILE ${CMAKE_BINARY_DIR}/page-api-base.txt)
file(CONFIGURE OUTPUT ${TARVIK_API_BASE_FILE} CONTENT "${TARVIK_API_BASE_URL}\n")

add_custom_command(
  OUTPUT ${TARVIK_PAGE_STAMP}
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DNPM=${NPM_EXECUTABLE}
          -DAPI_BASE=${TARVIK_API_BASE_URL}
          -DOUT_DIR=${TARVIK_DIST_DIR}
          -DSTAMP=${TARVIK_PAGE_STAMP}
          -P ${CMAKE_SOURCE_DIR}/cmake/build-page.cmake
  DEPENDS ${TARVIK_PAGE_SOURCES} ${TARVIK_PAGE_CONFIG} ${TARVIK_API_BASE_FILE}
          ${CMAKE_SOURCE_DIR}/cmake/build-page.cmake
  COMMENT "Building the page into ${TARVIK_DIST_DIR}"
  VERBATIM)
add_custom_target(page ALL DEPENDS ${TARVIK_PAGE_STAMP})
