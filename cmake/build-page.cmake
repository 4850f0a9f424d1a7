# Script mode: install npm dependencies if missing, then run the Vite build
# into OUT_DIR (emptied first by Vite, so no stale fingerprinted file stays).
if(NOT EXISTS ${SOURCE_DIR}/node_modules/.package-lock.json)
  message(STATUS "Installing npm dependencies from package-lock.json")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
set(ENV{TARVIK_API_BASE_URL} "${API_BASE}")
set(ENV{TARVIK_OUT_DIR} "${OUT_DIR}")
execute_process(COMMAND ${NPM} run --silent build -- --logLevel warn
                WORKING_DIRECTORY ${SOURCE_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH ${STAMP})
