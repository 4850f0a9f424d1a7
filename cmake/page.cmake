# The page build: web/ -> dist/ through Vite (Tailwind through PostCSS).
# Runs at build time and again whenever a page source, the lock file or the
# API base address changes. npm dependencies are installed from the lock file
# when they are missing.
find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)

set(TARVIK_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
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
          -DSTAMP=${TARVIK_PAGE_STAMP}
          -P ${CMAKE_SOURCE_DIR}/cmake/build-page.cmake
  DEPENDS ${TARVIK_PAGE_SOURCES} ${TARVIK_PAGE_CONFIG} ${TARVIK_API_BASE_FILE}
          ${CMAKE_SOURCE_DIR}/cmake/build-page.cmake
  COMMENT "Building the page into dist/"
  VERBATIM)
add_custom_target(page ALL DEPENDS ${TARVIK_PAGE_STAMP})
