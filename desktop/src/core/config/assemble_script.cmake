# Build-time: one page script from its source files (cmake -P).
#   -DIN=<main file> -DOUT=<file>
# Each line "// @include <path>" of the main file (the path relative to its folder) is replaced by
# that file, as written. tests/shell/bridge_script.test.mjs assembles the bridge the same way.
file(READ "${IN}" content)
get_filename_component(folder "${IN}" DIRECTORY)
string(REGEX MATCHALL "[ ]*// @include [^\n]+" includes "${content}")
foreach(line IN LISTS includes)
  string(REGEX REPLACE "^[ ]*// @include " "" path "${line}")
  file(READ "${folder}/${path}" part)
  string(REPLACE "${line}\n" "${part}" content "${content}")
endforeach()
file(WRITE "${OUT}.tmp" "${content}")
file(RENAME "${OUT}.tmp" "${OUT}")
