// The program's case rule on the host: the upper case foldCase gives each UTF-16 unit, in
// hex, one a line, from 0000 to FFFF.
#include <cstdio>

#include "core/case_fold.h"

int main() {
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        std::printf("%04x\n", static_cast<unsigned>(foldCase(static_cast<char16_t>(unit))));
    }
    return 0;
}
