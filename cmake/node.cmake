# The node and npm of the front end's build and of the tests that run node. The Node must fit the front end's
# engines range (scripts/check-node-version): a cached one that no longer does, because the machine's changed
# or the bootstrap installed the pinned one (scripts/node), is looked for again. The pinned one comes first.

get_filename_component(cvl_raiz ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(NOT DEFINED CVL_NODE_FIXADO)
  set(CVL_NODE_FIXADO ${cvl_raiz}/scripts/node/node_modules/.bin)
endif()

function(cvl_node_serve resultado candidato)
  execute_process(COMMAND ${cvl_raiz}/scripts/check-node-version ${candidato}
    RESULT_VARIABLE r OUTPUT_QUIET ERROR_VARIABLE motivo)
  if(NOT r EQUAL 0)
    set(${resultado} FALSE PARENT_SCOPE)
    string(STRIP "${motivo}" motivo)
    message(STATUS "Skipping ${motivo}")
  endif()
endfunction()

if(NODE)
  execute_process(COMMAND ${cvl_raiz}/scripts/check-node-version ${NODE} RESULT_VARIABLE r
    OUTPUT_QUIET ERROR_QUIET)
  # A pinned Node installed since the last configure takes the place of the system's.
  if(NOT r EQUAL 0 OR (EXISTS ${CVL_NODE_FIXADO}/node AND NOT NODE STREQUAL ${CVL_NODE_FIXADO}/node))
    unset(NODE CACHE)
  endif()
endif()
find_program(NODE node HINTS ${CVL_NODE_FIXADO} VALIDATOR cvl_node_serve)
if(NOT NODE)
  execute_process(COMMAND bash -c "source '${cvl_raiz}/scripts/node.sh' && cvl_faixa_do_node"
    OUTPUT_VARIABLE faixa OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(FATAL_ERROR "No Node ${faixa} found, which the front end needs: run scripts/bootstrap, which installs "
                      "one, or put one first on PATH")
endif()
get_filename_component(CVL_PASTA_DO_NODE ${NODE} DIRECTORY)

# npm is the one beside that node, run with that node first on PATH: npm and the tools it starts find node
# through PATH (#!/usr/bin/env node).
find_program(CVL_NPM npm HINTS ${CVL_PASTA_DO_NODE} NO_CACHE REQUIRED)
set(npm_com_node ${CMAKE_BINARY_DIR}/cvl-node/npm)
file(CONFIGURE OUTPUT ${npm_com_node} @ONLY CONTENT
  "#!/bin/sh\nPATH='@CVL_PASTA_DO_NODE@':\"$PATH\" exec '@CVL_NPM@' \"$@\"\n")
file(CHMOD ${npm_com_node} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(NPM ${npm_com_node} CACHE FILEPATH "npm, run with the checked node first on PATH" FORCE)
