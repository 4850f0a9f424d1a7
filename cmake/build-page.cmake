# Script mode: install npm dependencies if missing, then run the Vite build
# into OUT_DIR (emptied first by Vite, so no stale fingerprinted file stays).
# NPM_SCRIPT names the package.json script (default: build, the register's
# page; build:admin builds the owner's page into TARVIK_ADMIN_OUT_DIR).
if(NOT EXISTS ${SOURCE_DIR}/node_modules/.package-lock.json)
  message(STATUS "Installing npm dependencies from package-lock.json")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
set(ENV{TARVIK_API_BASE_URL} "${API_BASE}")
if(NOT NPM_SCRIPT)
  set(NPM_SCRIPT build)
endif()
set(ENV{TARVIK_OUT_DIR} "${OUT_DIR}")
set(ENV{TARVIK_ADMIN_OUT_DIR} "${OUT_DIR}")
execute_process(COMMAND ${NPM} run --silent ${NPM_SCRIPT} -- --logLevel warn
                WORKING_DIRECTORY ${SOURCE_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH ${STAMP})
