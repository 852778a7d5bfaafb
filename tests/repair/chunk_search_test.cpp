// The id-pair search behind resynchronisation must find exactly the first
// pair a byte-by-byte look finds: the same chunk, hence the same index, at
// any offset, odd or even, and never a byte outside the range it was given.
#include "repair/chunk_search.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tolvane::repair {
namespace {

std::size_t firstPairByteByByte(const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if ((b[i] == 'w' || b[i] == 'd') && (b[i + 1] == 'b' || b[i + 1] == 'c')) return i;
        if (b[i] == '_' && b[i + 1] == '_') return i;
    }
    return n;
}

struct Case {
    const char* name;
    std::string bytes;
    std::size_t expected;
};

class FindIdPair : public testing::TestWithParam<Case> {};

TEST_P(FindIdPair, FindsTheFirstPair) {
    const Case& c = GetParam();
    const auto* b = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(findIdPair(b, c.bytes.size()), c.expected);
    EXPECT_EQ(firstPairByteByByte(b, c.bytes.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindIdPair,
    testing::Values(Case{"Empty", "", 0}, Case{"OneByte", "w", 1}, Case{"PairAtStart", "db..", 0},
                    Case{"PairAtOddOffset", ".wb.", 1}, Case{"PairAtEvenOffset", "..dc", 2},
                    Case{"PairAtOddOffsetEndingTheRange", "...wc", 3},
                    Case{"FirstLetterLastByteIsNoPair", "....w", 5},
                    Case{"SecondLetterFirstIsNoPair", "b...", 4}, Case{"ReversedIsNoPair", "bd.cw", 5},
                    Case{"RunOfFirstLetters", "wwwwdddb", 6}, Case{"RunOfSecondLetters", "dbbbbb", 0},
                    Case{"EarlierOfTwoPairsAtOddThenEven", ".wbdb", 1},
                    Case{"EarlierOfTwoPairsAtEvenThenOdd", "..db.wc", 2},
                    Case{"UpperCaseIsNoPair", "DBWC", 4},
                    Case{"ChunkIdInTheMiddle",
                         "\x01\x02\x03"
                         "01wb\x10\x00",
                         5},
                    // Eight bytes at a time: pairs on and across the word edges.
                    Case{"PairClosingTheFirstWord", "......db........", 6},
                    Case{"PairAcrossTheFirstWordEdge", ".......wb.......", 7},
                    Case{"PairOpeningTheSecondWord", "........dc......", 8},
                    Case{"SecondLetterWithoutFirstInAWord", "bcbcbcbcbcbcbcbc.db", 17},
                    Case{"PairInTheTailAfterWholeWords", "..........wb", 10},
                    Case{"NeighboursOfTheLettersAreNoPair", "avxeaveaaeae`dxc", 16},
                    // Sixteen positions at a time: pairs on and across that edge.
                    Case{"PairAcrossTheSixteenByteEdge", "...............wb.................", 15},
                    Case{"PairOpeningTheSecondSixteen", "................dc................", 16},
                    Case{"SecondLettersOnlyThenAPairLate", "bcbcbcbcbcbcbcbcbcbcbcbcbcbcbcbcbc.wc", 35},
                    // Interleaved DV: "00__".
                    Case{"DvPair", "..00__..", 4}, Case{"DvPairLate", "_b_c.d_w_._.................__", 28},
                    Case{"DvPairAcrossTheSixteenByteEdge", "_._._._._._._._.__", 16},
                    Case{"MixedHalvesBeforeADvPair", "d_w__b_c", 3}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Random damage of the kind resynchronisation meets, with the letters made
// common so that pairs fall at every kind of offset, in ranges of every length.
TEST(FindIdPairRandom, AgreesWithTheByteByByteLookOnRandomData) {
    std::mt19937 random(7);
    // The letters, their neighbours in ASCII, and zero.
    const std::uint8_t letters[] = {'w', 'd', 'b', 'c', 'a', 'e', 'v', 'x', '`', '_', '^', 0};
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = random() % 80;
        // Guard bytes around the range: a pair closing on them must not count.
        std::vector<std::uint8_t> bytes(n + 2, 'b');
        for (std::size_t i = 1; i <= n; ++i) bytes[i] = letters[random() % std::size(letters)];
        bytes[0] = 'w';
        const std::uint8_t* b = bytes.data() + 1;
        ASSERT_EQ(findIdPair(b, n), firstPairByteByByte(b, n)) << "round " << round << " length " << n;
    }
}

}  // namespace
}  // namespace tolvane::repair
