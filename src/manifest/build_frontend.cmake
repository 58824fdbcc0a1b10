# Runs the front end's production build (cmake -P, from the custom command in
# CMakeLists.txt). Expects FRONTEND_DIR, STAMP and VERSION (the project's version,
# which the page build puts into the pages).
if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "The front end's packages are not installed (${FRONTEND_DIR}/node_modules is missing "
    "or incomplete). Run scripts/install-deps, which runs `npm ci` in frontend/, then build again.")
endif()

find_program(NPM_EXECUTABLE npm)
if(NOT NPM_EXECUTABLE)
  message(FATAL_ERROR "npm is not installed. Run scripts/install-deps, then build again.")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "TARN2_VERSION=${VERSION}" "${NPM_EXECUTABLE}" run build
  WORKING_DIRECTORY "${FRONTEND_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The front-end build (`npm run build` in ${FRONTEND_DIR}) failed: ${result}")
endif()
file(TOUCH "${STAMP}")
