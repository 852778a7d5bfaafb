#include "avi/fourcc.h"

namespace tolvane::avi {

namespace {
bool isDigit(char c) {
    // Compared as signed bytes: anything from 0x80 up is negative, not a digit.
    const auto v = static_cast<signed char>(c);
    return v >= '0' && v <= '9';
}
}  // namespace

bool isDataChunk(const FourCC& id) {
    // With digits in the first two places, the type stands in the last two:
    // compared directly, without a string search (this runs once for every
    // chunk header of the scan).
    if (!isDigit(id.s[0]) || !isDigit(id.s[1])) return false;
    const char a = id.s[2];
    const char b = id.s[3];
    switch (a) {
        case 'd':
            return b == 'b' || b == 'c';
        case 'w':
            return b == 'b';
        case '_':
            return b == '_';
        case 'p':
            return b == 'c';
        case 't':
            return b == 'x';
        case 's':
            return b == 'b';
        default:
            return false;
    }
}

bool hasStreamChunkShape(const FourCC& id) {
    const auto typeChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    return isDigit(id.s[0]) && isDigit(id.s[1]) && typeChar(id.s[2]) && typeChar(id.s[3]);
}

bool formTypeIsAvi(const std::uint8_t* fourBytes) {
    char s[4];
    std::memcpy(s, fourBytes, 3);
    s[3] = 0;
    return std::strcmp(s, "AVI") == 0;
}

bool isStreamIndexChunk(const FourCC& id) {
    return id.s[0] == 'i' && id.s[1] == 'x' && isDigit(id.s[2]) && isDigit(id.s[3]);
}

}  // namespace tolvane::avi
