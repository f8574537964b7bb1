# Which certificate the web view trusts for the server host, decided once at configure time:
#   - TAMSEL_SERVER_CERT when given: exactly that certificate, for the server host only;
#   - else, for the loopback demo address (https://localhost:<port>/ or 127.0.0.1) with
#     TAMSEL_DEV_CERT on: a self-signed "localhost" certificate generated with openssl into the
#     build folder, for dev/test and demo builds;
#   - else none: the system's trust store decides, as for any web site.
# A real server's build therefore never trusts the test certificate, whatever an earlier
# configure of the same build folder chose. The key is a test key: it lives in the build folder
# only and is never committed.
#   TAMSEL_DEV_CERT_FILE          the generated certificate (PEM), loopback builds only
#   TAMSEL_DEV_KEY_FILE           its private key (PEM, unencrypted)
#   TAMSEL_TRUSTED_SERVER_CERT    the certificate compiled in; empty for the system's trust store
include_guard(GLOBAL)

option(TAMSEL_DEV_CERT "Generate a self-signed localhost test certificate and trust it when \
TAMSEL_SERVER_CERT is empty and the server is the loopback demo address" ${TAMSEL_BUILD_TESTS})

set(TAMSEL_DEV_CERT_DIR "${CMAKE_BINARY_DIR}/dev-cert")
set(TAMSEL_DEV_CERT_FILE "${TAMSEL_DEV_CERT_DIR}/localhost.pem")
set(TAMSEL_DEV_KEY_FILE "${TAMSEL_DEV_CERT_DIR}/localhost-key.pem")

# Earlier configures wrote the generated certificate into TAMSEL_SERVER_CERT itself; such a
# value was never the user's choice.
if(TAMSEL_SERVER_CERT STREQUAL TAMSEL_DEV_CERT_FILE)
  set_property(CACHE TAMSEL_SERVER_CERT PROPERTY VALUE "")
  set(TAMSEL_SERVER_CERT "")
endif()

if(TAMSEL_SERVER_CERT)
  get_filename_component(TAMSEL_TRUSTED_SERVER_CERT "${TAMSEL_SERVER_CERT}" ABSOLUTE)
  set(trust_note "${TAMSEL_TRUSTED_SERVER_CERT} (TAMSEL_SERVER_CERT)")
elseif(TAMSEL_DEV_CERT AND TAMSEL_SERVER_IS_LOOPBACK)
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
  set(TAMSEL_TRUSTED_SERVER_CERT "${TAMSEL_DEV_CERT_FILE}")
  set(trust_note "${TAMSEL_DEV_CERT_FILE} (generated loopback test certificate)")
else()
  set(TAMSEL_TRUSTED_SERVER_CERT "")
  set(trust_note "the system's trust store (no certificate compiled in)")
endif()
message(STATUS "Tamsel trusts for ${TAMSEL_SERVER_HOSTNAME}: ${trust_note}")
unset(trust_note)
