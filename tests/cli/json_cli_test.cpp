// "--json": one document for the whole run, whatever happened to each file.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/avi_builder.h"
#include "support/cli_process.h"
#include "support/odml_builder.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using cliproc::runCli;
using nlohmann::json;

// Two streams, damage after the second frame, and the old index behind.
AviBuilder damagedFile() {
    AviBuilder b;
    StreamSpec audio;
    audio.type = "auds";
    audio.sampleSize = 2;
    b.stream(StreamSpec{}).stream(audio);
    b.chunk("00dc", 120).chunk("01wb", 64).chunk("00dc", 120);
    b.raw(Bytes(500, 'z'));
    b.chunk("01wb", 64).chunk("00dc", 120);
    b.withIndex();
    return b;
}

void expectFields(const json& item, const std::vector<const char*>& keys) {
    for (const char* key : keys)
        EXPECT_TRUE(item.contains(key)) << "missing \"" << key << "\" in " << item.dump();
}

const std::vector<const char*> kCommon = {"path", "format", "length", "result", "log"};
const std::vector<const char*> kRepairFields = {
    "reason",           "changed",  "entries",     "frames",     "damaged",          "damagedAtFrames",
    "damagedAtOffsets", "fileSize", "indexOffset", "overwrites", "overwrittenBytes", "undo"};

TEST(JsonCli, RepairBatchIsOneDocumentWithEveryOutcome) {
    TempDir dir;
    const AviBuilder b = damagedFile();
    writeFile(dir / "good.avi", b.build());
    Bytes notAvi = b.build();
    std::copy_n("WAVE", 4, notAvi.begin() + 8);
    writeFile(dir / "wave.avi", notAvi);

    const auto r = runCli({"repair", "--json", "good.avi", "wave.avi", "gone.avi"}, dir.path());
    EXPECT_EQ(r.status, 1) << "one file failed, so not every file completed";
    // The whole of standard output is the document: no log lines around it.
    json doc;
    ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 3u);
    for (const auto& item : doc) {
        expectFields(item, kCommon);
        expectFields(item, kRepairFields);
    }

    const json& good = doc[0];
    EXPECT_EQ(good["path"], "good.avi");
    EXPECT_EQ(good["format"], texts::kAviFile);
    EXPECT_EQ(good["result"], "completed");
    EXPECT_EQ(good["changed"], true);
    EXPECT_EQ(good["entries"], 5);
    EXPECT_EQ(good["frames"], 3);
    EXPECT_EQ(good["damagedAtFrames"], json::array({2}));
    EXPECT_EQ(good["indexOffset"], b.movieEnd());
    EXPECT_EQ(good["overwrites"], "old-index");
    EXPECT_TRUE(good["reason"].is_null());
    EXPECT_EQ(good["log"],
              json::array({texts::kStarting, std::string(texts::kBadDataAt) + "2" + texts::kFrameSuffix,
                           texts::kCompleted}));

    const json& wave = doc[1];
    EXPECT_EQ(wave["result"], "failed");
    EXPECT_EQ(wave["changed"], false);
    EXPECT_EQ(wave["format"], texts::kUnknown);
    EXPECT_EQ(wave["log"], json::array({texts::kFormatError}));
    EXPECT_TRUE(wave["indexOffset"].is_null());
    // The log's line is the window's; the reason is said in the document and
    // on standard error.
    EXPECT_EQ(wave["reason"], "not-avi");
    EXPECT_NE(r.err.find("tolvane-cli: wave.avi: not an AVI file"), std::string::npos) << r.err;

    const json& gone = doc[2];
    EXPECT_EQ(gone["result"], "failed");
    EXPECT_EQ(gone["error"], "no such file");
    EXPECT_EQ(gone["reason"], "not-found");
    EXPECT_NE(r.err.find("gone.avi: no such file"), std::string::npos) << r.err;
}

TEST(JsonCli, InspectReportsLabelsPerFile) {
    TempDir dir;
    StreamSpec video;
    video.scale = 1;
    video.rate = 25;
    video.length = 25 * 65;  // 1 minute 5 seconds
    AviBuilder b;
    b.stream(video).chunk("00dc", 10);
    writeFile(dir / "a.avi", b.build());
    writeFile(dir / "notes.txt", Bytes{'h', 'i'});

    const auto r = runCli({"--json", "inspect", "a.avi", "notes.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc.size(), 2u);
    for (const auto& item : doc) expectFields(item, kCommon);
    EXPECT_EQ(doc[0]["result"], "shown");
    EXPECT_EQ(doc[0]["format"], texts::kAviFile);
    EXPECT_EQ(doc[0]["length"], "0:1:5");
    // The second file has its own labels, not those left by the first.
    EXPECT_EQ(doc[1]["result"], "not-avi");
    EXPECT_EQ(doc[1]["format"], texts::kUnknown);
    EXPECT_EQ(doc[1]["length"], texts::kZeroLength);
}

// "damaged" gives each damaged spot with its frame, its file offset and its
// RIFF segment: in an ordinary file, and in an AVI 2.0 file with a spot in
// each of two segments (the same frame count in both would not tell them
// apart without the segment). The older lists say the same.
TEST(JsonCli, DamagedSpotsWithFrameOffsetAndSegment) {
    TempDir dir;
    const AviBuilder plain = damagedFile();
    writeFile(dir / "plain.avi", plain.build());
    // The garbage follows a video, an audio and a video chunk.
    const std::uint64_t garbageAt = plain.movieBase() + 4 + (8 + 120) + (8 + 64) + (8 + 120);

    const std::vector<StreamSpec> streams = {
        {.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25},
        {.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4, .formatTag = 1}};
    OdmlBuilder b(streams);
    for (int s = 0; s < 2; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 4; ++i) b.chunk("00dc", 60).chunk("01wb", 40);
    }
    Bytes file = b.build().flat();
    // Segment 0 loses its second video chunk (frame 1), segment 1 its
    // first audio chunk, behind the 3 frames of segment 0 and 1 of its own.
    std::vector<OdmlChunk> lost;
    for (const OdmlChunk& c : b.chunks()) {
        const unsigned nth = static_cast<unsigned>(&c - b.chunks().data());
        if ((c.segment == 0 && nth == 2) || (c.segment == 1 && c.id == "01wb" && lost.size() == 1))
            lost.push_back(c);
    }
    ASSERT_EQ(lost.size(), 2u);
    for (const OdmlChunk& c : lost) std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(c.pos), 4, '@');
    writeFile(dir / "long.avi", file);

    const auto r = runCli({"--json", "check", "plain.avi", "long.avi"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    json doc;
    ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[0]["damaged"],
              json::parse(R"([{"frame": 2, "offset": )" + std::to_string(garbageAt) + R"(, "segment": 0}])"));
    EXPECT_EQ(doc[1]["damaged"], json::parse(R"([{"frame": 1, "offset": )" + std::to_string(lost[0].pos) +
                                             R"(, "segment": 0}, {"frame": 4, "offset": )" +
                                             std::to_string(lost[1].pos) + R"(, "segment": 1}])"));
    for (const json& item : doc) {
        json frames = json::array(), offsets = json::array();
        for (const json& spot : item["damaged"]) {
            frames.push_back(spot["frame"]);
            offsets.push_back(spot["offset"]);
        }
        EXPECT_EQ(item["damagedAtFrames"], frames);
        EXPECT_EQ(item["damagedAtOffsets"], offsets);
    }
}

// Names that are not valid UTF-8 still give a document that parses.
TEST(JsonCli, OddFileNamesStillParse) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows file names are UTF-16: none holds bytes that are not UTF-8";
#endif
    TempDir dir;
    const std::string name = std::string("bad\xff\xfe") + ".avi";
    writeFile(dir / name, damagedFile().build());
    const auto r = runCli({"--json", "check", name}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    json doc;
    ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
    EXPECT_EQ(doc.at(0).at("result"), "completed");
}

}  // namespace
}  // namespace tolvane::test
