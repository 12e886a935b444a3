#include "package/package_layout.h"

// The signature never appears as five bytes in a row in the program's own file,
// or the search would find that copy first: it is assembled byte by byte.
unsigned char librarySignatureByte(int index) {
    volatile unsigned char byte = 0;
    switch (index) {
    case 0:
        byte = 0x4D;
        break;
    case 1:
        byte = 0x5A;
        break;
    case 2:
        byte = 0x50;
        break;
    case 3:
        byte = 0x00;
        break;
    default:
        byte = 0x02;
        break;
    }
    return byte;
}

int advanceSignatureMatch(int matched, unsigned char byte) {
    if (byte == librarySignatureByte(matched)) {
        return matched + 1;
    }
    return byte == librarySignatureByte(0) ? 1 : 0;
}
