// The write-back as a plan: edits that overlap merge as later writes would,
// the comparison with the file finds exactly the bytes that differ (and
// those the file does not hold yet), only those are written, and the file
// as planned reads back with the end-of-file rules of the file layer.

#include "repair/write_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/avi_builder.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using repair::ByteRange;
using repair::Change;
using repair::WritePlan;

// Bytes made on demand: byte k of the edit is `first + k`; fails from
// `failAt` on.
class Counting final : public repair::ByteSource {
public:
    explicit Counting(std::uint8_t first, std::uint64_t failAt = UINT64_MAX)
        : first_(first), failAt_(failAt) {}
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        if (offset + n > failAt_) return false;
        for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(first_ + offset + k);
        return true;
    }

private:
    std::uint8_t first_;
    std::uint64_t failAt_;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class WritePlanTest : public testing::Test {
protected:
    std::unique_ptr<avi::File> open(const Bytes& bytes) {
        writeFile(path, bytes);
        return avi::FileSystem::real().open(path, avi::OpenMode::ReadWrite);
    }
    TempDir dir;
    fs::path path = dir / "file";
};

TEST_F(WritePlanTest, LaterBytesWinWhereEditsOverlap) {
    WritePlan plan;
    plan.put(4, text("aaaa").data(), 4);
    plan.put(10, text("bb").data(), 2);
    plan.put(6, text("cccccc").data(), 6);  // over the end of the first and all of the second
    plan.put(20, text("d").data(), 1);
    ASSERT_EQ(plan.edits().size(), 2u) << "overlapping edits merge into one";
    Bytes buf = text("................................");
    ASSERT_TRUE(plan.overlay(0, buf.data(), buf.size()));
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "....aacccccc........d...........");
    EXPECT_EQ(plan.end(), 21u);
}

struct DiffCase {
    const char* name;
    std::string file;
    std::function<void(WritePlan&)> plan;
    std::vector<ByteRange> changes;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

const DiffCase kDiffCases[] = {
    {"same_bytes_nothing_to_write", "0123456789", [](WritePlan& p) { p.put(2, text("234").data(), 3); }, {}},
    {"one_byte", "0123456789", [](WritePlan& p) { p.put(2, text("2x4").data(), 3); }, {{3, 1}}},
    // Differences a few bytes apart are one write; far apart, two.
    {"near_differences_join",
     "0123456789abcdefghijklmnopqrstuvwxyz",
     [](WritePlan& p) { p.put(0, text("X123456789abcdefgXij").data(), 20); },
     {{0, 18}}},
    {"far_differences_stay_apart",
     "0123456789abcdefghijklmnopqrstuvwxyz",
     [](WritePlan& p) { p.put(0, text("X123456789abcdefghXjklmnop").data(), 26); },
     {{0, 1}, {18, 1}}},
    // Bytes the file does not hold yet are written whatever they are, and
    // an edit far behind its end too.
    {"over_the_end",
     "0123",
     [](WritePlan& p) { p.put(2, text(std::string("23\0\0", 4)).data(), 4); },
     {{4, 2}}},
    {"beyond_the_end", "0123", [](WritePlan& p) { p.putU32(100, 0); }, {{100, 4}}},
    // Made on demand, compared a block at a time.
    {"streamed_same", std::string(200000, '\0'), [](WritePlan& p) { p.zeros(70000, 100000); }, {}},
    {"streamed_partly_beyond_the_end",
     "abc",
     [](WritePlan& p) { p.stream(1, 4, std::make_shared<Counting>('b')); },
     {{3, 2}}},
    // In the plan's order, each change inside its edit.
    {"in_plan_order",
     "0123456789",
     [](WritePlan& p) {
         p.put(8, text("X").data(), 1);
         p.put(1, text("Y").data(), 1);
     },
     {{8, 1}, {1, 1}}},
};

class PlanDifferences : public WritePlanTest, public testing::WithParamInterface<DiffCase> {};

TEST_P(PlanDifferences, FindExactlyWhatToWriteAndWriteOnlyThat) {
    const DiffCase& c = GetParam();
    const Bytes before = text(c.file);
    auto file = open(before);
    ASSERT_TRUE(file);
    WritePlan plan;
    c.plan(plan);
    const auto changes = repair::differences(plan, *file);
    ASSERT_TRUE(changes);
    std::vector<ByteRange> ranges;
    for (const Change& ch : *changes) ranges.push_back(ch.range);
    EXPECT_EQ(ranges, c.changes);

    // Written, the file holds the plan; a second comparison finds nothing.
    ASSERT_TRUE(repair::applyChanges(plan, *changes, *file));
    const auto again = repair::differences(plan, *file);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    ASSERT_TRUE(file->close());
    Bytes expected = before;
    expected.resize(std::max<std::uint64_t>(before.size(), plan.end()), 0);
    ASSERT_TRUE(plan.overlay(0, expected.data(), expected.size()));
    EXPECT_EQ(readFile(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanDifferences, testing::ValuesIn(kDiffCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WritePlanTest, ASourceThatFailsIsNoDifference) {
    auto file = open(text("0123456789"));
    WritePlan plan;
    plan.stream(2, 6, std::make_shared<Counting>('a', 3));
    EXPECT_FALSE(repair::differences(plan, *file));
}

// The file as the plan would leave it reads with the file layer's rules: a
// read that runs past the end delivers what is there and sets the indicator,
// the bytes between the old end and a planned edit read as zeros.
TEST_F(WritePlanTest, ThePlannedFileReadsLikeAFile) {
    auto file = open(text("0123456789"));
    WritePlan plan;
    plan.put(8, text("ab").data(), 2);
    plan.stream(14, 3, std::make_shared<Counting>('x'));
    repair::PlannedView view(*file, plan);
    EXPECT_EQ(view.size(), 17u);
    Bytes buf(20, '#');
    ASSERT_TRUE(view.seek(6));
    EXPECT_EQ(view.read(buf.data(), 11), 11u);
    EXPECT_FALSE(view.eof());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 11), std::string("67ab\0\0\0\0xyz", 11));
    ASSERT_TRUE(view.seek(15));
    EXPECT_EQ(view.read(buf.data(), 4), 2u);
    EXPECT_TRUE(view.eof());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "yzab") << "the rest of the buffer stays as it was";
    EXPECT_FALSE(view.write(buf.data(), 1)) << "the view writes nothing";
    EXPECT_EQ(readFile(path), text("0123456789"));
}

}  // namespace
}  // namespace tolvane::test
