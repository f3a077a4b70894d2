# Configure-time checks of the domains Tavo trusts every host below: neither
# may be a public suffix (that would trust every site registered under it),
# and the service host must lie below the maker's domain. The public suffix
# list is libpsl's.

# tavo_public_suffix_checker(<var>): the path of a small program, built once
# per build folder, that answers which of its arguments are public suffixes.
function(tavo_public_suffix_checker var)
  set(program ${CMAKE_BINARY_DIR}/public-suffix-check/public-suffix-check)
  if(NOT EXISTS ${program} AND CMAKE_CROSSCOMPILING)
    # The check runs here, at configure time: build it for this machine.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/public-suffix-check)
    execute_process(
      COMMAND sh -c "cc -O1 -o \"$1\" \"$2\" $(pkg-config --cflags --libs libpsl)" sh
              ${program} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/public_suffix_check.c
      RESULT_VARIABLE rc ERROR_VARIABLE output)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Cannot build the public suffix check against this machine's libpsl "
        "(Debian: libpsl-dev):\n${output}")
    endif()
  elseif(NOT EXISTS ${program})
    try_compile(built ${CMAKE_BINARY_DIR}/public-suffix-check/build
      SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/public_suffix_check.c
      LINK_LIBRARIES PkgConfig::psl
      OUTPUT_VARIABLE output
      COPY_FILE ${program})
    if(NOT built)
      message(FATAL_ERROR "Cannot build the public suffix check against libpsl:\n${output}")
    endif()
  endif()
  set(${var} ${program} PARENT_SCOPE)
endfunction()

# tavo_check_trusted_domains(<checker> <service host> <gateway domain> <maker domain> <maker defaulted>)
# Stops the configure step with a message naming the setting to change.
function(tavo_check_trusted_domains checker service gateway maker defaulted)
  execute_process(COMMAND ${checker} ${gateway} ${maker}
    OUTPUT_VARIABLE answers ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The public suffix check failed: ${error}")
  endif()
  string(REPLACE "\n" ";" answers "${answers}")
  list(GET answers 0 gateway_public)
  list(GET answers 1 maker_public)
  if(gateway_public)
    message(FATAL_ERROR "TAVO_GATEWAY_DOMAIN \"${gateway}\" is a public suffix: Tavo would trust every site "
      "registered under it. Set TAVO_GATEWAY_DOMAIN to the gateway's own domain.")
  endif()
  if(maker_public)
    set(origin "")
    if(defaulted)
      set(origin " (TAVO_SERVICE_HOST \"${service}\" without its first label)")
    endif()
    message(FATAL_ERROR "TAVO_MAKER_DOMAIN \"${maker}\"${origin} is a public suffix: Tavo would trust every site "
      "registered under it. Set TAVO_MAKER_DOMAIN to the maker's own domain.")
  endif()
  string(LENGTH "${service}" service_length)
  string(LENGTH ".${maker}" suffix_length)
  math(EXPR at "${service_length} - ${suffix_length}")
  set(below FALSE)
  if(at GREATER 0)
    string(SUBSTRING "${service}" ${at} -1 tail)
    if(tail STREQUAL ".${maker}")
      set(below TRUE)
    endif()
  endif()
  if(NOT below)
    message(FATAL_ERROR "TAVO_SERVICE_HOST \"${service}\" does not lie below TAVO_MAKER_DOMAIN \"${maker}\". "
      "Set TAVO_MAKER_DOMAIN to the maker's domain that the service host is part of.")
  endif()
endfunction()

# Run as a script, it checks the values given with -D: CHECKER, SERVICE,
# GATEWAY, MAKER and DEFAULTED.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tavo_check_trusted_domains(${CHECKER} ${SERVICE} ${GATEWAY} ${MAKER} ${DEFAULTED})
endif()
