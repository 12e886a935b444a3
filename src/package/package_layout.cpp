#include "package/package_layout.h"

namespace {

// The signature never appears as five bytes in a row in the program's own file,
// or the search would find that copy first: it is assembled byte by byte.
unsigned char signatureByte(int index) {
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

} // namespace

int advanceSignatureMatch(int matched, unsigned char byte) {
    if (byte == signatureByte(matched)) {
        return matched + 1;
    }
    return byte == signatureByte(0) ? 1 : 0;
}
