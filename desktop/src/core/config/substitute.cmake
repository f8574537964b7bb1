# Build-time copy of one source file with the build's tokens filled in (cmake -P).
#   -DIN=<file> -DOUT=<file>, and any of -DTAMSEL_SERVER_URL=, -DTAMSEL_SERVER_PATTERN=,
#   -DTAMSEL_TARGET_PLATFORM= whose @NAME@ token should be replaced.
# Only the named tokens change; everything else is copied as written. Files that are not text
# are copied byte for byte.
if(NOT IN MATCHES "\\.(html|htm|js|mjs|css|json|svg|txt)$")
  file(COPY_FILE "${IN}" "${OUT}")
  return()
endif()
file(READ "${IN}" content)
foreach(token IN ITEMS TAMSEL_SERVER_URL TAMSEL_SERVER_PATTERN TAMSEL_TARGET_PLATFORM)
  if(DEFINED ${token})
    string(REPLACE "@${token}@" "${${token}}" content "${content}")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${content}")
file(RENAME "${OUT}.tmp" "${OUT}")
