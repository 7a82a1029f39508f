# Runs `npm ci` in DIR unless its node_modules already matches package-lock.json.
if(EXISTS ${DIR}/node_modules/.package-lock.json)
  file(TIMESTAMP ${DIR}/package-lock.json lock_time "%s")
  file(TIMESTAMP ${DIR}/node_modules/.package-lock.json installed_time "%s")
  if(installed_time GREATER_EQUAL lock_time)
    return()
  endif()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund
  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DIR}")
endif()
