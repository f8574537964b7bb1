# The program's identity, read from desktop/tamsel.json: TAMSEL_VERSION, TAMSEL_PRODUCT_NAME,
# TAMSEL_BINARY_NAME, TAMSEL_IDENTIFIER, TAMSEL_PACKAGE_NAME, TAMSEL_DESCRIPTION. Shared by the
# main build and the Windows cross-build, so both write the same build_config.hpp.
file(READ "${CMAKE_CURRENT_LIST_DIR}/../desktop/tamsel.json" TAMSEL_CONFIG_JSON)
string(JSON TAMSEL_VERSION GET "${TAMSEL_CONFIG_JSON}" version)
string(JSON TAMSEL_PRODUCT_NAME GET "${TAMSEL_CONFIG_JSON}" productName)
string(JSON TAMSEL_BINARY_NAME GET "${TAMSEL_CONFIG_JSON}" mainBinaryName)
string(JSON TAMSEL_IDENTIFIER GET "${TAMSEL_CONFIG_JSON}" identifier)
string(JSON TAMSEL_PACKAGE_NAME GET "${TAMSEL_CONFIG_JSON}" package name)
string(JSON TAMSEL_DESCRIPTION GET "${TAMSEL_CONFIG_JSON}" package description)
