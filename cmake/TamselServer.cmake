# The one build-time server setting. From it come the connecting page's SITE, the navigation
# policy's server host and the capability's remote pattern, so all three always agree.
set(TAMSEL_SERVER_URL "https://localhost:8443/" CACHE STRING
    "Base URL of the application server: https://host[:port]/")
set(TAMSEL_SERVER_CERT "" CACHE FILEPATH
    "PEM certificate the web view trusts for the server host, besides nothing else; empty: the \
system's trust store")

if(NOT TAMSEL_SERVER_URL MATCHES "^https://")
  message(FATAL_ERROR "TAMSEL_SERVER_URL must be an https address, got '${TAMSEL_SERVER_URL}'")
endif()
if(NOT TAMSEL_SERVER_URL MATCHES "/$")
  message(FATAL_ERROR "TAMSEL_SERVER_URL must end in '/', got '${TAMSEL_SERVER_URL}'")
endif()
if(NOT TAMSEL_SERVER_URL MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?/$")
  message(FATAL_ERROR "TAMSEL_SERVER_URL must be https://host[:port]/ with a host and nothing "
                      "after the final '/', got '${TAMSEL_SERVER_URL}'")
endif()
set(TAMSEL_SERVER_HOSTNAME "${CMAKE_MATCH_1}")
set(TAMSEL_SERVER_PORT_SUFFIX "${CMAKE_MATCH_2}")
if(TAMSEL_SERVER_HOSTNAME STREQUAL "")
  message(FATAL_ERROR "TAMSEL_SERVER_URL has no host: '${TAMSEL_SERVER_URL}'")
endif()
# The URL parser lowers the host; the policy compares bytes against the parsed form.
string(TOLOWER "${TAMSEL_SERVER_HOSTNAME}" TAMSEL_SERVER_HOSTNAME)
string(TOLOWER "${TAMSEL_SERVER_URL}" TAMSEL_SERVER_URL)
set(TAMSEL_SERVER_PATTERN "https://${TAMSEL_SERVER_HOSTNAME}${TAMSEL_SERVER_PORT_SUFFIX}/*")
# The loopback demo address: the only server the generated test certificate may stand for.
if(TAMSEL_SERVER_HOSTNAME STREQUAL "localhost" OR TAMSEL_SERVER_HOSTNAME STREQUAL "127.0.0.1")
  set(TAMSEL_SERVER_IS_LOOPBACK ON)
else()
  set(TAMSEL_SERVER_IS_LOOPBACK OFF)
endif()

if(TAMSEL_SERVER_CERT AND NOT EXISTS "${TAMSEL_SERVER_CERT}")
  message(FATAL_ERROR "TAMSEL_SERVER_CERT names a file that does not exist: ${TAMSEL_SERVER_CERT}")
endif()
message(STATUS "Tamsel server: ${TAMSEL_SERVER_URL} (pattern ${TAMSEL_SERVER_PATTERN})")
