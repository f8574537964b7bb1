// The SDK names this header in mixed case; Debian's mingw-w64 ships it in lower case.
#pragma once
#include <eventtoken.h>
