// Four-character codes as the walks see them: 4 raw bytes plus a terminating
// zero, compared as a C string.
#include "avi/fourcc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvane::avi {
namespace {

using Raw = std::array<std::uint8_t, 4>;

Raw raw(const char (&text)[5]) {
    return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
            static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

std::string show(const Raw& r) {
    std::string out;
    for (std::uint8_t b : r) {
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

const char* const kExactIds[] = {"LIST", "JUNK", "movi", "idx1", "strl",
                                 "strh", "vids", "auds", "rec ", "hdrl"};

// --- exact comparison ------------------------------------------------------

TEST(FourCC, ExactComparisonIsWholeStringAndCaseSensitive) {
    struct Case {
        Raw bytes;
        const char* code;
        bool equal;
    };
    const Case cases[] = {
        {raw("LIST"), "LIST", true},
        {raw("list"), "LIST", false},
        {raw("LISt"), "LIST", false},
        {raw("movi"), "movi", true},
        {raw("movi"), "mov", false},  // a prefix is not the code
        {raw("rec "), "rec", false},  // the blank is part of the code
        {raw("rec "), "rec ", true},
        {{'m', 'o', 'v', 0}, "mov", true},  // a zero inside ends the string early
        {{'m', 'o', 'v', 0}, "movi", false},
        {{'L', 0, 'S', 'T'}, "L", true},
        {{0, 'I', 'S', 'T'}, "", true},
        {{0, 'I', 'S', 'T'}, "IST", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.bytes) + " vs \"" + c.code + "\"");
        EXPECT_EQ(FourCC(c.bytes.data()).is(c.code), c.equal);
    }
}

TEST(FourCC, FourZeroBytesReadAsTheEmptyStringAndMatchNoKnownId) {
    const Raw zeros{0, 0, 0, 0};
    const FourCC id(zeros.data());
    EXPECT_TRUE(id.is(""));
    for (const char* code : kExactIds) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(id.is(code));
    }
    for (const char* part : {"db", "dc", "wb"}) {
        SCOPED_TRACE(part);
        EXPECT_FALSE(id.contains(part));
    }
    EXPECT_FALSE(isDataChunk(id));
    // "" is contained in any text, which is what lets a scan treat a
    // zero-filled stretch as something to step over.
    EXPECT_TRUE(id.within("ix"));
}

TEST(FourCC, SetReplacesAllFourBytesAndKeepsTheTerminator) {
    FourCC id(raw("LIST").data());
    id.set(raw("ab\0d").data());
    EXPECT_TRUE(id.is("ab"));
    EXPECT_EQ(id.s[4], 0);
    id.set(raw("JUNK").data());
    EXPECT_TRUE(id.is("JUNK"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.bytes()), 4), "JUNK");
}

// --- substring rules -------------------------------------------------------

TEST(FourCC, SubstringTestsSearchOnlyUpToTheFirstZero) {
    struct Case {
        Raw bytes;
        const char* part;
        bool contains;
    };
    const Case cases[] = {
        {raw("00db"), "db", true},       {raw("00dc"), "dc", true},         {raw("01wb"), "wb", true},
        {raw("db00"), "db", true},                                           // anywhere in the string
        {raw("0dbx"), "db", true},       {raw("00DB"), "db", false},         // case-sensitive
        {raw("00d\0"), "db", false},     {{'0', 0, 'd', 'b'}, "db", false},  // hidden behind a zero
        {{0, 0, 'w', 'b'}, "wb", false}, {raw("ix00"), "ix", true},         {raw("xix0"), "ix", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.bytes) + " contains \"" + c.part + "\"");
        EXPECT_EQ(FourCC(c.bytes.data()).contains(c.part), c.contains);
    }
}

TEST(FourCC, WithinIsTheReverseContainment) {
    struct Case {
        Raw bytes;
        bool withinIx;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, true},      {{0, 'x', '0', '0'}, true},  // first byte zero: reads as ""
        {{'i', 0, 0, 0}, true},    {{'x', 0, 0, 0}, true},
        {{'i', 'x', 0, 0}, true},  {raw("ix00"), false},  // longer than "ix"
        {{'x', 'i', 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.bytes));
        EXPECT_EQ(FourCC(c.bytes.data()).within("ix"), c.withinIx);
    }
}

TEST(FourCC, StartsWithZeroLooksAtTheFirstByteOnly) {
    struct Case {
        Raw bytes;
        bool startsWithZero;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, true},    {{0, 'x', '0', '0'}, true}, {{0, 0, 0, 'd'}, true},
        {{'i', 0, 0, 0}, false}, {{'x', 0, 0, 0}, false},    {{'i', 'x', 0, 0}, false},
        {raw("ix00"), false},    {{' ', 0, 0, 0}, false},    {{0x80, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.bytes));
        EXPECT_EQ(FourCC(c.bytes.data()).startsWithZero(), c.startsWithZero);
    }
}

// --- data-chunk rule -------------------------------------------------------

TEST(FourCC, DataChunkRule) {
    struct Case {
        Raw bytes;
        bool data;
        bool video;  // only looked at for data chunks
        unsigned stream;
    };
    const Case cases[] = {
        {raw("00dc"), true, true, 0},
        {raw("00db"), true, true, 0},
        {raw("01wb"), true, false, 1},  // audio: data, but not a frame
        {raw("99dc"), true, true, 99},
        {raw("12wb"), true, false, 12},
        {raw("00pc"), true, false, 0},  // palette change: data of its stream, no frame
        {raw("02tx"), true, false, 2},  // text
        {raw("03sb"), true, false, 3},  // subtitles
        {raw("00__"), true, true, 0},   // interleaved DV: a frame
        {raw("00_b"), false, false, 0},
        {raw("00d_"), false, false, 0},
        {raw("00ps"), false, false, 0},
        {raw("a0db"), false, false, 0},  // a letter then a digit
        {raw("0adb"), false, false, 0},  // a digit then a letter
        {raw("ix00"), false, false, 0},
        {raw("00DC"), false, false, 0},
        {raw("00wc"), false, false, 0},
        {raw("LIST"), false, false, 0},
        {raw("JUNK"), false, false, 0},
        {raw("idx1"), false, false, 0},
        {{0, 0, 0, 0}, false, false, 0},
        {{'0', '0', 'd', 0}, false, false, 0},
        // Bytes from 0x80 up are negative as signed chars: never digits, even
        // those that would land on '0'..'9' if only the low 7 bits counted.
        {{0xB0, 0xB0, 'd', 'c'}, false, false, 0},
        {{'0', 0xB1, 'd', 'b'}, false, false, 0},
        {{0xFF, '0', 'w', 'b'}, false, false, 0},
        {{0x80, 0x80, 'd', 'b'}, false, false, 0},
        {{'/', '0', 'd', 'b'}, false, false, 0},  // just below '0'
        {{'0', ':', 'd', 'b'}, false, false, 0},  // just above '9'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.bytes));
        const FourCC id(c.bytes.data());
        EXPECT_EQ(isDataChunk(id), c.data);
        if (c.data) {
            EXPECT_EQ(isVideoChunk(id), c.video);
            EXPECT_EQ(streamNumber(id), c.stream);
        }
    }
}

// The rule as it is defined: two digits, then one of the types writers use
// ("db", "dc", "wb", "__", "pc", "tx", "sb") as the last two bytes. Every
// combination of the bytes that matter must agree with it, and so must the
// frame test (video and DV) and the palette test.
TEST(FourCC, DataChunkRuleAgreesWithItsDefinitionOnEveryCombination) {
    const std::uint8_t bytes[] = {'0', '5', '9', '/', ':', 'd', 'w',  'b', 'c',
                                  'x', '_', 'p', 't', 's', 0,   0x80, 0xB0};
    for (std::uint8_t a : bytes)
        for (std::uint8_t b : bytes)
            for (std::uint8_t c : bytes)
                for (std::uint8_t d : bytes) {
                    const Raw r{a, b, c, d};
                    const FourCC id(r.data());
                    const auto digit = [](std::uint8_t ch) { return ch >= '0' && ch <= '9'; };
                    const std::string type{static_cast<char>(c), static_cast<char>(d)};
                    const bool video = type == "db" || type == "dc" || type == "__";
                    const bool byDefinition =
                        digit(a) && digit(b) &&
                        (video || type == "wb" || type == "pc" || type == "tx" || type == "sb");
                    ASSERT_EQ(isDataChunk(id), byDefinition) << show(r);
                    if (byDefinition) {
                        ASSERT_EQ(isVideoChunk(id), video) << show(r);
                        ASSERT_EQ(isPaletteChange(id), type == "pc") << show(r);
                    }
                }
}

// --- form type -------------------------------------------------------------

TEST(FourCC, FormTypeLooksAtThreeBytesOnly) {
    struct Case {
        Raw bytes;
        bool avi;
    };
    const Case cases[] = {
        {raw("AVI "), true},         {raw("AVIX"), true},  // the form of the later segments of an AVI 2.0
                                                           // file
        {{'A', 'V', 'I', 0}, true},  {{'A', 'V', 'I', 0xFF}, true}, {raw("AVJ "), false},
        {raw("avi "), false},        {raw("WAVE"), false},          {raw("AV  "), false},
        {{'A', 'V', 0, 'I'}, false}, {{0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.bytes));
        EXPECT_EQ(formTypeIsAvi(c.bytes.data()), c.avi);
    }
}

// --- stream index chunks ---------------------------------------------------

TEST(FourCC, StreamIndexChunkIsIxAndTwoDigits) {
    struct Case {
        Raw bytes;
        bool index;
    };
    const Case cases[] = {
        {raw("ix00"), true},
        {raw("ix01"), true},
        {raw("ix99"), true},
        {raw("IX00"), false},
        {raw("ix0a"), false},
        {raw("ixx0"), false},
        {raw("xix0"), false},
        {raw("idx1"), false},
        {{'i', 'x', 0, 0}, false},
        {{'i', 'x', '0', 0}, false},
        {{'i', 'x', 0xB0, 0xB1}, false},
        {{0, 0, 0, 0}, false},  // a zero-filled stretch is not an index chunk
        {raw("00ix"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.bytes));
        EXPECT_EQ(isStreamIndexChunk(FourCC(c.bytes.data())), c.index);
    }
}

TEST(FourCC, StreamIndexIdNamesItsStreamTensDigitFirst) {
    for (unsigned n : {0u, 1u, 7u, 10u, 42u, 99u}) {
        SCOPED_TRACE(n);
        Raw id{};
        putStreamIndexId(id.data(), n);
        EXPECT_EQ(show(id), "ix" + std::to_string(n / 10) + std::to_string(n % 10));
        EXPECT_TRUE(isStreamIndexChunk(FourCC(id.data())));
        EXPECT_EQ(indexedStreamNumber(FourCC(id.data())), n);
    }
}

}  // namespace
}  // namespace tolvane::avi
