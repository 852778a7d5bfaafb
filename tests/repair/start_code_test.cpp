// The start-code search behind the key-frame rules must find exactly the
// first code a byte-by-byte look finds, from any starting place, and never
// read a byte outside the range it was given.
#include "repair/start_code.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolvane::repair {
namespace {

std::size_t firstCodeByteByByte(const std::vector<std::uint8_t>& b, std::size_t from) {
    for (std::size_t i = from; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
    return b.size();
}

struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t from;
    std::size_t expected;
};

std::vector<std::uint8_t> at(std::size_t size, std::size_t where, std::vector<std::uint8_t> code = {0, 0, 1}) {
    std::vector<std::uint8_t> b(size, 0x55);
    for (std::size_t k = 0; k < code.size() && where + k < size; ++k) b[where + k] = code[k];
    return b;
}

class FindStartCode : public testing::TestWithParam<Case> {};

TEST_P(FindStartCode, FindsTheFirstCode) {
    const Case& c = GetParam();
    EXPECT_EQ(findStartCode(c.bytes, c.from), c.expected);
    EXPECT_EQ(firstCodeByteByByte(c.bytes, c.from), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindStartCode,
    testing::Values(Case{"Empty", {}, 0, 0}, Case{"TooShort", {0, 0}, 0, 2}, Case{"CodeAlone", {0, 0, 1}, 0, 0},
                    Case{"FromPastTheEnd", {0, 0, 1}, 5, 3}, Case{"FromBehindTheCode", at(40, 3), 4, 40},
                    Case{"FromOnTheCode", at(40, 3), 3, 3},
                    Case{"FourByteFormFoundAtItsSecondZero", {0, 0, 0, 1, 7}, 0, 1},
                    Case{"ZerosWithoutTheOne", at(64, 10, {0, 0, 0, 0, 2}), 0, 64},
                    Case{"CodeCutByTheEnd", at(33, 31, {0, 0}), 0, 33},
                    // Sixteen positions at a time: codes on and across that edge.
                    Case{"PairAcrossTheSixteenEdge", at(64, 15), 0, 15},
                    Case{"OneJustBehindTheSixteenEdge", at(64, 14), 0, 14},
                    Case{"CodeOpeningTheSecondSixteen", at(64, 16), 0, 16},
                    Case{"CodeEndingTheRange", at(35, 32), 0, 32},
                    Case{"EarlierPairWithoutOneThenACode", [] {
                        auto b = at(64, 20);
                        b[5] = 0;
                        b[6] = 0;
                        return b;
                    }(), 0, 20}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Random data with zeros and ones made common, in ranges of every length,
// searched from every kind of place; each range is a vector of its own, so
// that a read outside it shows under the address sanitizer.
TEST(FindStartCodeRandom, AgreesWithTheByteByByteLook) {
    std::mt19937 random(11);
    const std::uint8_t values[] = {0, 0, 0, 1, 1, 2, 0x80, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> b(random() % 90);
        for (auto& v : b) v = values[random() % std::size(values)];
        const std::size_t from = b.empty() ? 0 : random() % (b.size() + 2);
        ASSERT_EQ(findStartCode(b, from), firstCodeByteByByte(b, from)) << "round " << round;
    }
}

}  // namespace
}  // namespace tolvane::repair
