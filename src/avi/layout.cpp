#include "avi/layout.h"

#include <cstring>

#include "avi/fourcc.h"

namespace tolvane::avi {

bool StreamHeaderBlock::typeIs(const char* code) const { return FourCC(fccType()).is(code); }

void IndexEntry::encode(std::uint8_t* out) const {
    std::memcpy(out, ckid, 4);
    putU32(out + 4, flags);
    putU32(out + 8, offset);
    putU32(out + 12, length);
}

IndexEntry IndexEntry::decode(const std::uint8_t* in) {
    IndexEntry e;
    std::memcpy(e.ckid, in, 4);
    e.flags = getU32(in + 4);
    e.offset = getU32(in + 8);
    e.length = getU32(in + 12);
    return e;
}

}  // namespace tolvane::avi
