# A self-signed certificate for "localhost" (and 127.0.0.1), generated with openssl at configure
# time into the build folder, for dev/test and demo builds. When TAMSEL_SERVER_CERT is empty it is
# set to this certificate, so the web view trusts a loopback test server on the server host.
# The key is a test key: it lives in the build folder only and is never committed.
#   TAMSEL_DEV_CERT_FILE  the certificate (PEM)
#   TAMSEL_DEV_KEY_FILE   its private key (PEM, unencrypted)
include_guard(GLOBAL)

option(TAMSEL_DEV_CERT "Generate a self-signed localhost test certificate and trust it when \
TAMSEL_SERVER_CERT is empty (dev/test and demo builds only)" ${TAMSEL_BUILD_TESTS})

set(TAMSEL_DEV_CERT_DIR "${CMAKE_BINARY_DIR}/dev-cert")
set(TAMSEL_DEV_CERT_FILE "${TAMSEL_DEV_CERT_DIR}/localhost.pem")
set(TAMSEL_DEV_KEY_FILE "${TAMSEL_DEV_CERT_DIR}/localhost-key.pem")

if(TAMSEL_DEV_CERT)
  if(NOT EXISTS "${TAMSEL_DEV_CERT_FILE}" OR NOT EXISTS "${TAMSEL_DEV_KEY_FILE}")
    find_program(TAMSEL_OPENSSL openssl)
    if(NOT TAMSEL_OPENSSL)
      message(FATAL_ERROR "openssl not found (Debian package openssl): run scripts/install-deps")
    endif()
    file(MAKE_DIRECTORY "${TAMSEL_DEV_CERT_DIR}")
    execute_process(
      COMMAND "${TAMSEL_OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 3650
              -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
              -keyout "${TAMSEL_DEV_KEY_FILE}" -out "${TAMSEL_DEV_CERT_FILE}"
      RESULT_VARIABLE openssl_status
      OUTPUT_QUIET ERROR_VARIABLE openssl_errors)
    if(NOT openssl_status EQUAL 0)
      message(FATAL_ERROR "Generating the dev certificate failed: ${openssl_errors}")
    endif()
  endif()
  if(NOT TAMSEL_SERVER_CERT)
    set(TAMSEL_SERVER_CERT "${TAMSEL_DEV_CERT_FILE}" CACHE FILEPATH
        "PEM certificate the web view trusts for the server host (demo and tests only)" FORCE)
  endif()
  message(STATUS "Tamsel dev certificate: ${TAMSEL_DEV_CERT_FILE}")
endif()
