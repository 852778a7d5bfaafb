// Little-endian field access: every value in an AVI file is stored low byte
// first, whatever the host's own byte order.
#include "avi/endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tolvane::avi {
namespace {

// Each case is the value and its bytes as they lie in the file. Guard bytes
// around the field catch a put that writes one byte too many or too few.
struct Case16 {
    std::uint16_t value;
    std::array<std::uint8_t, 2> bytes;
};
struct Case32 {
    std::uint32_t value;
    std::array<std::uint8_t, 4> bytes;
};
struct Case64 {
    std::uint64_t value;
    std::array<std::uint8_t, 8> bytes;
};

constexpr std::uint8_t kGuard = 0xA5;

template <std::size_t N>
std::array<std::uint8_t, N + 2> guarded(const std::array<std::uint8_t, N>& field) {
    std::array<std::uint8_t, N + 2> out{};
    out.front() = kGuard;
    out.back() = kGuard;
    for (std::size_t i = 0; i < N; ++i) out[i + 1] = field[i];
    return out;
}

const Case16 kCases16[] = {
    {0x0000, {0x00, 0x00}}, {0x0001, {0x01, 0x00}}, {0x00FF, {0xFF, 0x00}}, {0x0100, {0x00, 0x01}},
    {0x1234, {0x34, 0x12}}, {0x7FFF, {0xFF, 0x7F}}, {0x8000, {0x00, 0x80}},  // top bit set: must not
                                                                             // sign-extend
    {0xFFFF, {0xFF, 0xFF}},
};

const Case32 kCases32[] = {
    {0x00000000u, {0x00, 0x00, 0x00, 0x00}},
    {0x00000001u, {0x01, 0x00, 0x00, 0x00}},
    {0x000000FFu, {0xFF, 0x00, 0x00, 0x00}},
    {0x00000100u, {0x00, 0x01, 0x00, 0x00}},
    {0x00010000u, {0x00, 0x00, 0x01, 0x00}},
    {0x01000000u, {0x00, 0x00, 0x00, 0x01}},
    {0x12345678u, {0x78, 0x56, 0x34, 0x12}},
    {0x7FFFFFFFu, {0xFF, 0xFF, 0xFF, 0x7F}},
    {0x80000000u, {0x00, 0x00, 0x00, 0x80}},  // a byte >= 0x80 in the top place
    {0x00800000u, {0x00, 0x00, 0x80, 0x00}},  // ... and in a middle place
    {0xFFFFFFF8u, {0xF8, 0xFF, 0xFF, 0xFF}},  // the hostile list size of the header walks
    {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
    {0x31637664u, {'d', 'v', 'c', '1'}},  // a fourcc read as a number keeps byte order
};

const Case64 kCases64[] = {
    {0x0000000000000000ull, {0, 0, 0, 0, 0, 0, 0, 0}},
    {0x0000000000000001ull, {1, 0, 0, 0, 0, 0, 0, 0}},
    {0x00000000FFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    {0x0000000100000000ull, {0, 0, 0, 0, 1, 0, 0, 0}},     // carries into the high half
    {0x00000000C0000000ull, {0, 0, 0, 0xC0, 0, 0, 0, 0}},  // 3 GiB: low half only
    {0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
    {0x8000000000000000ull, {0, 0, 0, 0, 0, 0, 0, 0x80}},
    {0xFFFFFFFFFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(LittleEndian, U16GetAndPutFollowTheTable) {
    for (const auto& c : kCases16) {
        SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << c.value);
        const auto in = guarded(c.bytes);
        EXPECT_EQ(getU16(in.data() + 1), c.value);

        std::array<std::uint8_t, 4> out{kGuard, 0x11, 0x22, kGuard};
        putU16(out.data() + 1, c.value);
        EXPECT_EQ(out, in);
    }
}

TEST(LittleEndian, U32GetAndPutFollowTheTable) {
    for (const auto& c : kCases32) {
        SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << c.value);
        const auto in = guarded(c.bytes);
        EXPECT_EQ(getU32(in.data() + 1), c.value);

        std::array<std::uint8_t, 6> out{kGuard, 0x11, 0x22, 0x33, 0x44, kGuard};
        putU32(out.data() + 1, c.value);
        EXPECT_EQ(out, in);
    }
}

TEST(LittleEndian, U64GetAndPutFollowTheTable) {
    for (const auto& c : kCases64) {
        SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << c.value);
        const auto in = guarded(c.bytes);
        EXPECT_EQ(getU64(in.data() + 1), c.value);

        std::array<std::uint8_t, 10> out{kGuard, 1, 2, 3, 4, 5, 6, 7, 8, kGuard};
        putU64(out.data() + 1, c.value);
        EXPECT_EQ(out, in);
    }
}

// Fields sit at any byte offset in a record (the stream header's 16-bit
// wPriority is at 12, followed by a 16-bit and 32-bit fields), so reads must
// work from unaligned addresses and neighbouring fields must not bleed.
TEST(LittleEndian, NeighbouringFieldsAtOddOffsetsStaySeparate) {
    std::array<std::uint8_t, 15> rec{};
    rec.fill(0xEE);
    putU16(rec.data() + 1, 0xBEEF);
    putU32(rec.data() + 3, 0xDEADBEEFu);
    putU64(rec.data() + 7, 0x0102030405060708ull);
    EXPECT_EQ(rec[0], 0xEE);
    EXPECT_EQ(getU16(rec.data() + 1), 0xBEEF);
    EXPECT_EQ(getU32(rec.data() + 3), 0xDEADBEEFu);
    EXPECT_EQ(getU64(rec.data() + 7), 0x0102030405060708ull);
    // A 32-bit read across the boundary of two fields takes exactly its 4 bytes.
    EXPECT_EQ(getU32(rec.data() + 2), 0xADBEEFBEu);
}

}  // namespace
}  // namespace tolvane::avi
