// The repair without its scan buffer: the 100000-byte buffer that the
// resynchronisation reads into is allocated once per run, and a run that
// cannot have it must end before the scan, saying why, with the file as it
// was. The allocation is made to fail by replacing the nothrow array form of
// operator new in this test program; it fails only while a test asks it to.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/fake_window.h"

namespace {
std::atomic<std::size_t> gFailArrayOfSize{0};
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (size != 0 && gFailArrayOfSize.load() == size) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

TEST(RepairWithoutScanBuffer, EndsBeforeTheScanAndChangesNothing) {
    TempDir dir;
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.chunk("00dc", 10).raw(Bytes(40, 0xEE)).chunk("00dc", 12);
    const Bytes file = b.build();
    const fs::path avi = dir / "movie.avi";
    writeFile(avi, file);
    FakeWindow w(utf8FromPath(avi));

    gFailArrayOfSize = 100000;
    const repair::Report report = repair::run(w, w.path(), repair::Options{.tempPath = dir / "~temp.idx"});
    gFailArrayOfSize = 0;

    EXPECT_EQ(report.result, repair::Result::Failed);
    EXPECT_EQ(w.lines, (std::vector<std::string>{"开始修复文件,请稍候...", "内存不足"}));
    EXPECT_EQ(w.pumps, 0u);
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
}

}  // namespace
}  // namespace tolvane::test
