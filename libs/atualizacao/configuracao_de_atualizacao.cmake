# The check of the updater's build settings, used by this library's CMakeLists.txt and, as a script
# (cmake -DHOST=... -DCHAVE=... -P configuracao_de_atualizacao.cmake), by its tests.

# Fails the configuration unless both are empty (no updater) or `host` is a host name with an optional
# :port, without scheme or path, and `chave` is the 152-character Base64 text of a minisign public-key file.
function(cvl_verificar_configuracao_de_atualizacao host chave)
  if(host STREQUAL "" AND chave STREQUAL "")
    message(STATUS "Updater: no update feed configured (CVL_ATUALIZACAO_HOST, CVL_ATUALIZACAO_CHAVE)")
    return()
  endif()
  set(rotulo "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  if(NOT host MATCHES "^${rotulo}(\\.${rotulo})*(:[0-9]+)?$")
    message(FATAL_ERROR "CVL_ATUALIZACAO_HOST must be a host name with an optional :port, "
                        "without scheme or path; got '${host}'")
  endif()
  string(LENGTH "${chave}" tamanho)
  if(NOT tamanho EQUAL 152 OR NOT chave MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "CVL_ATUALIZACAO_CHAVE must be the 152-character Base64 text of a minisign "
                        "public-key file (base64 -w0 chave.pub)")
  endif()
  message(STATUS "Updater: feed https://${host}/stable/latest.json")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cvl_verificar_configuracao_de_atualizacao("${HOST}" "${CHAVE}")
endif()
