// The library names this header in mixed case; mingw-w64 ships it in lower
// case only, which a case-sensitive build host cannot match.
#include <wbemidl.h>
