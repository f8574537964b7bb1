# Warnings for the project's own targets (not for third-party code).
add_library(tamsel_warnings INTERFACE)
target_compile_options(tamsel_warnings INTERFACE -Wall -Wextra -Wpedantic)
