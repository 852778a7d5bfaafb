// "tolvane-cli inspect": the real program on built and on ffmpeg-made files.
//
// Each run happens in a fresh directory (the program's working directory),
// so the test can also see that an inspection leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/texts.h"
#include "support/avi_builder.h"
#include "support/cli_process.h"
#include "support/shell.h"

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;
using test::AviBuilder;
using test::Bytes;
using test::StreamSpec;
using test::audioStream;
using test::videoStream;
using test::TempDir;

using test::cliproc::CliRun;

// Runs the program with `dir` as its working directory.
CliRun runCli(const fs::path& dir, const std::vector<std::string>& args) {
    return test::cliproc::runCli(args, dir);
}

std::string line(const std::string& file, const std::string& format, const std::string& length) {
    return file + ": " + format + " " + length + "\n";
}
const std::string kAvi = texts::kAviFile;
const std::string kUnknown = texts::kUnknown;

Bytes aviWith(std::initializer_list<StreamSpec> streams) {
    AviBuilder b;
    for (const auto& s : streams) b.stream(s);
    b.chunk("00dc", 10, 0).withIndex();
    return b.build();
}

// The directory listing, to show that an inspection writes nothing.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// Built files.

class InspectCli : public testing::Test {
protected:
    void SetUp() override {
        put("good.avi", aviWith({audioStream(8000, 80000), videoStream(7, 10, 95)}));
        put("hour.AVI", aviWith({videoStream(60, 1, 60)}));
        put("my clip.avi", aviWith({videoStream(1, 25, 138125)}));
        put("audio.avi", aviWith({audioStream(8000, 80000)}));
        put("zero.avi", aviWith({videoStream(1, 0, 100)}));
        Bytes wave = aviWith({videoStream(1, 25, 25)});
        wave[8] = 'W', wave[9] = 'A', wave[10] = 'V', wave[11] = 'E';
        put("wave.avi", wave);
        put("clip.mp4", aviWith({videoStream(1, 25, 25)}));  // an AVI file, but the name says otherwise
    }
    void put(const std::string& name, const Bytes& b) { test::writeFile(dir_ / name, b); }

    TempDir dir_;
};

TEST_F(InspectCli, PrintsOneLinePerFileAndExitStatusSaysWhetherAllShowedALength) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string out;
        int status;
        std::string errHas = "";  // empty: nothing on standard error
    };
    const Case cases[] = {
        {"one AVI file", {"good.avi"}, line("good.avi", kAvi, "0:1:6"), 0},
        {"several, in the order given",
         {"hour.AVI", "my clip.avi", "good.avi"},
         line("hour.AVI", kAvi, "1:0:0") + line("my clip.avi", kAvi, "1:32:5") +
             line("good.avi", kAvi, "0:1:6"),
         0},
        {"not an AVI form", {"wave.avi"}, line("wave.avi", kUnknown, "0:0:0"), 1},
        {"not an AVI form after a good file",
         {"good.avi", "wave.avi"},
         line("good.avi", kAvi, "0:1:6") + line("wave.avi", kUnknown, "0:0:0"),
         1},
        // A file that leaves the labels alone shows what its window held
        // before: every file is named in a window of its own, so that is the
        // window's initial texts, whatever the file before showed.
        {"no video stream", {"audio.avi"}, line("audio.avi", kUnknown, "0:0:0"), 1},
        {"no video stream after a good file",
         {"good.avi", "audio.avi"},
         line("good.avi", kAvi, "0:1:6") + line("audio.avi", kUnknown, "0:0:0"),
         1},
        {"dwRate 0 after a good file",
         {"hour.AVI", "zero.avi"},
         line("hour.AVI", kAvi, "1:0:0") + line("zero.avi", kUnknown, "0:0:0"),
         1},
        {"an AVI file under a name not ending in avi is not looked at",
         {"hour.AVI", "clip.mp4"},
         line("hour.AVI", kAvi, "1:0:0") + line("clip.mp4", kUnknown, "0:0:0"),
         1},
        // A name that cannot be opened at all is reported on standard error.
        {"a missing file", {"missing.avi"}, "", 1, "missing.avi: no such file"},
        {"a good file after a missing one: reported, but the run has failed",
         {"missing.avi", "good.avi"},
         line("good.avi", kAvi, "0:1:6"),
         1,
         "missing.avi: no such file"},
    };
    const std::vector<std::string> before = listing(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"inspect"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const CliRun o = runCli(dir_.path(), args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        if (c.errHas.empty()) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
        }
    }
    EXPECT_EQ(listing(dir_.path()), before) << "an inspection creates no file";
    EXPECT_EQ(test::readFile(dir_ / "good.avi"), aviWith({audioStream(8000, 80000), videoStream(7, 10, 95)}));
}

// A recording whose header is gone (zeroed up to its movie data) is no AVI
// file, but the line says it can be rebuilt from a reference, and the JSON
// marks it; a file that merely is no AVI file (a WAVE form holding a movie
// list) is marked by neither.
TEST_F(InspectCli, ARecordingWhoseHeaderIsLostIsToldApart) {
    AviBuilder b;
    b.stream(videoStream(1, 25, 0));
    for (int i = 0; i < 6; ++i) b.chunk("00dc", 100 + static_cast<std::uint32_t>(i), 0);
    b.withIndex();
    Bytes lost = b.build();
    std::fill_n(lost.begin(), b.movieBase() - 8, 0);
    put("lost.avi", lost);

    const CliRun text = runCli(dir_.path(), {"inspect", "lost.avi", "wave.avi"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "lost.avi: " + kUnknown + " 0:0:0 (" + std::string(texts::kWhyHeaderLost) + ")\n" +
                            line("wave.avi", kUnknown, "0:0:0"));

    const CliRun json = runCli(dir_.path(), {"--json", "inspect", "lost.avi", "wave.avi"});
    const auto marked = json.out.find("\"headerLost\": true");
    ASSERT_NE(marked, std::string::npos) << json.out;
    EXPECT_LT(marked, json.out.find("wave.avi")) << json.out;
    EXPECT_EQ(json.out.find("headerLost", marked + 12), std::string::npos) << json.out;
}

TEST_F(InspectCli, AbsolutePathsAreEchoedAsGiven) {
    const std::string path = (dir_ / "good.avi").string();
    TempDir elsewhere;
    const CliRun o = runCli(elsewhere.path(), {"inspect", path});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, line(path, kAvi, "0:1:6"));
}

// (The other usage errors, common to every command, are in usage_cli_test.)
TEST_F(InspectCli, UsageErrorsExitWithTwoAndTouchNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* errHas;
    };
    const Case cases[] = {
        {"inspect without files", {"inspect"}, "inspect: no files given"},
        {"the command is case-sensitive", {"INSPECT", "good.avi"}, "unknown command 'INSPECT'"},
    };
    const std::vector<std::string> before = listing(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun o = runCli(dir_.path(), c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "") << "usage errors go to standard error only";
        EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("usage:"), std::string::npos) << o.err;
    }
    EXPECT_EQ(listing(dir_.path()), before);
}

// The library entry point writes to the streams it is given.
TEST_F(InspectCli, InProcessRunWritesToTheGivenStreams) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    const std::string good = (dir_ / "good.avi").string();
    const std::string wave = (dir_ / "wave.avi").string();
    EXPECT_EQ(run({"inspect", good, wave}, out, err), kExitSomeFailed);
    EXPECT_EQ(run({"inspect"}, out, err), kExitUsage);
    auto slurp = [](std::FILE* f) {
        std::rewind(f);
        std::string s;
        for (int ch; (ch = std::fgetc(f)) != EOF;) s += static_cast<char>(ch);
        std::fclose(f);
        return s;
    };
    EXPECT_EQ(slurp(out), line(good, kAvi, "0:1:6") + line(wave, kUnknown, "0:0:0"));
    const std::string e = slurp(err);
    EXPECT_NE(e.find("usage:"), std::string::npos) << e;
}

// ---------------------------------------------------------------------------
// Files written by ffmpeg: what real muxers put in the headers.

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool ffmpeg(const fs::path& dir, const std::string& args, const std::string& out) {
    const std::string cmd = "cd " + quote(dir.string()) + " && ffmpeg -nostdin -v error -y " + args + " " +
                            quote(out) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(InspectCliFfmpeg, LengthsOfRealFiles) {
    if (const auto why = test::ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    // Tiny frames at low rates: the lengths are long, the files are not.
    struct Made {
        const char* name;
        const char* args;
        std::string expect;
    };
    const Made made[] = {
        {"rate1.avi", "-f lavfi -i testsrc=size=32x32:rate=1 -t 93 -c:v mjpeg -q:v 31",
         line("rate1.avi", kAvi, "0:1:33")},
        // dwScale 60, dwRate 1: 62 frames a minute apart.
        {"minutes.avi", "-f lavfi -i testsrc=size=32x32:rate=1/60 -t 3720 -c:v mjpeg -q:v 31",
         line("minutes.avi", kAvi, "1:2:0")},
        // Audio stream first, then video: the video's length.
        {"audio first.avi",
         "-f lavfi -i testsrc=size=32x32:rate=5 -f lavfi -i sine=sample_rate=8000 -t 8 -map 1:a -map 0:v "
         "-c:v mjpeg -q:v 31 -c:a pcm_s16le",
         line("audio first.avi", kAvi, "0:0:8")},
        {"ntsc.avi", "-f lavfi -i testsrc=size=32x32:rate=30000/1001 -frames:v 150 -c:v mjpeg -q:v 31",
         line("ntsc.avi", kAvi, "0:0:5")},
    };
    std::vector<std::string> args{"inspect"};
    std::string expect;
    for (const auto& m : made) {
        ASSERT_TRUE(ffmpeg(dir.path(), m.args, m.name)) << m.args;
        args.push_back(m.name);
        expect += m.expect;
    }
    const CliRun o = runCli(dir.path(), args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, expect);
    EXPECT_EQ(o.err, "");
}

TEST(InspectCliFfmpeg, AudioOnlyAndNonAviFiles) {
    if (const auto why = test::ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    ASSERT_TRUE(
        ffmpeg(dir.path(), "-f lavfi -i testsrc=size=32x32:rate=1 -t 61 -c:v mjpeg -q:v 31", "video.avi"));
    ASSERT_TRUE(ffmpeg(dir.path(), "-f lavfi -i sine=sample_rate=8000 -t 2 -c:a pcm_s16le", "sound.avi"));
    ASSERT_TRUE(ffmpeg(dir.path(),
                       "-f lavfi -i testsrc=size=32x32:rate=1 -t 2 -c:v mjpeg -q:v 31 -f matroska",
                       "matroska.avi"));

    const CliRun alone = runCli(dir.path(), {"inspect", "sound.avi"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, line("sound.avi", kUnknown, "0:0:0"));

    const CliRun o = runCli(dir.path(), {"inspect", "video.avi", "sound.avi", "matroska.avi"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, line("video.avi", kAvi, "0:1:1") + line("sound.avi", kUnknown, "0:0:0") +
                         line("matroska.avi", kUnknown, "0:0:0"));
}

}  // namespace
}  // namespace tolvane::cli
