// The inspection that runs whenever the file name changes.
//
// Each case builds a small file, runs the inspection against a window that
// records every operation, and checks the exact calls, the remembered
// dwScale/dwRate and that the file was left as it was.
#include "inspect/inspect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/texts.h"
#include "core/window_ops.h"
#include "support/avi_builder.h"
#include "support/shell.h"

namespace tolvane::inspect {
namespace {

namespace fs = std::filesystem;
using test::AviBuilder;
using test::Bytes;
using test::StreamSpec;
using test::audioStream;
using test::videoStream;
using test::TempDir;

// Stands in for the window: keeps what the labels and the repair button show
// and records every call, so a test can tell "left alone" from "set to the
// same value".
class RecordingWindow : public WindowOps {
public:
    // The text of the file-name box, in UTF-8; path() turns it into the path the inspection opens,
    // as the real window would.
    std::string name;
    // Start values that none of the calls write, so a table of expected texts tells a label the
    // inspection left alone from one it set.
    std::string format = "format before";
    std::string length = "length before";
    // The repair button starts off; tests that need to see it kept on set it to true first.
    bool repair = false;
    // Every recorded call in order, as text such as "format ..." or "repair on"; tests compare the
    // whole list against a Calls value, so an extra call fails as surely as a missing one.
    std::vector<std::string> calls;
    // The format label's tooltip; kept apart from the calls, which the
    // table below compares whole.
    std::string reason = "reason before";

    // Goes through pathFromUtf8 so that names such as "视频.Avi" reach the file system as the UTF-8
    // text they were typed as.
    std::filesystem::path path() const { return pathFromUtf8(name); }
    void showFormat(const std::string& text) override {
        calls.push_back("format " + text);
        format = text;
    }
    // Not recorded in calls, so the call tables stay the same whether or not the inspection sets a
    // tooltip; tests read `reason` instead.
    void showFormatReason(const std::string& why) override { reason = why; }
    void showLength(const std::string& text) override {
        calls.push_back("length " + text);
        length = text;
    }
    void enableRepair(bool enabled) override {
        calls.push_back(enabled ? "repair on" : "repair off");
        repair = enabled;
    }
    // The inspection has no business with any of these.
    void enableStop(bool) override { calls.push_back("stop button"); }
    // Each of these records a marker, so a stray call from the inspection makes the call list
    // differ from what the table expects.
    void log(const std::string& line) override { calls.push_back("log " + line); }
    void progress(std::int64_t) override { calls.push_back("progress"); }
    void pumpEvents() override { calls.push_back("pump"); }
    // Const and recording nothing; it never asks the inspection to stop.
    bool stopRequested() const override { return false; }
    void clearStop() override { calls.push_back("clear stop"); }
};

using Calls = std::vector<std::string>;

// What a successful inspection does, in order.
Calls shown(const std::string& length) {
    // A successful inspection sets the format label, then the length, then switches the repair
    // button on, in that order.
    return {std::string("format ") + texts::kAviFile, "length " + length, "repair on"};
}
// What a file that cannot be opened leaves: unknown format, zero length and the repair button
// switched off.
const Calls kUnknownAndDisabled = {std::string("format ") + texts::kUnknown,
                                   std::string("length ") + texts::kZeroLength, "repair off"};
// What a file that is no AVI form leaves: both labels reset, but the repair button is not touched.
const Calls kUnknownOnly = {std::string("format ") + texts::kUnknown,
                            std::string("length ") + texts::kZeroLength};
// No call at all, for outcomes that leave the window exactly as the last file left it.
const Calls kNothing = {};

// Values the window holds from an earlier file; kept means untouched.
constexpr std::uint32_t kEarlierScale = 1001;
// The window is preset to this scale and rate before each run; a case that expects them unchanged
// keeps the defaults in Case.
constexpr std::uint32_t kEarlierRate = 30000;


// Builds a complete file with the given stream lists, one "00dc" chunk of 10 bytes and one "01wb"
// chunk of 8 bytes, and an idx1 index.
Bytes aviWith(std::initializer_list<StreamSpec> streams) {
    AviBuilder b;
    for (const auto& s : streams) b.stream(s);
    b.chunk("00dc", 10, 0).chunk("01wb", 8, 0).withIndex();
    return b.build();
}

// Offset of the chunk that follows the stream list at `listPos`.
std::size_t afterList(const Bytes& b, std::size_t listPos) {
    // Steps by 8 bytes of id and size plus the size field, with no rounding up to even; a list of
    // size 116 at offset 88 gives 88 + 8 + 116 = 212.
    return listPos + 8 + test::get32(b, listPos + 4);
}

// Offset of the first stream list in an AviBuilder file: the 12 bytes of "RIFF", size and "AVI ",
// the 12 of the "hdrl" list header, and an "avih" chunk of 8 + 56 bytes, so 12 + 12 + 64 = 88.
constexpr std::size_t kFirstList = 88;

// ---------------------------------------------------------------------------
// The table.

struct Case {
    const char* what;
    std::function<Bytes()> file;
    // The value run() must return for this file.
    Outcome outcome;
    Calls calls;
    // Scale and rate the window must hold after the run; the defaults mean the earlier values were
    // kept.
    std::uint32_t vscale = kEarlierScale;  // after the run
    std::uint32_t vrate = kEarlierRate;
};

const std::vector<Case>& cases() {
    // Built once and kept, so the parameter range below and every test index into the same vector.
    static const std::vector<Case> table = {
        // --- form type -------------------------------------------------
        {"not a RIFF AVI at all",
         [] {
             Bytes b;
             test::putText(b, "RIFF");
             test::put32(b, 100);
             test::putText(b, "WAVEfmt ");
             // A RIFF WAVE file padded to 108 bytes: the form type decides, before any list is
             // looked at.
             b.resize(108, 0);
             return b;
         },
         Outcome::NotAviForm, kUnknownOnly},
        {"form type AVJ",
         [] {
             Bytes b = aviWith({videoStream(1, 25, 25)});
             // Bytes 8 to 11 hold the form type "AVI "; byte 10 is its "I".
             b[10] = 'J';
             return b;
         },
         Outcome::NotAviForm, kUnknownOnly},
        {"form type in lower case",
         [] {
             Bytes b = aviWith({videoStream(1, 25, 25)});
             // The form type is compared case by case, so "avi " fails.
             b[8] = 'a', b[9] = 'v', b[10] = 'i';
             return b;
         },
         Outcome::NotAviForm, kUnknownOnly},
        {"form type AVIX passes (only three bytes count)",
         [] {
             Bytes b = aviWith({videoStream(1, 25, 250)});
             // Byte 11 is the space of "AVI "; only the first three bytes are compared, so "AVIX"
             // passes and 250 frames at 1/25 give 10 seconds.
             b[11] = 'X';
             return b;
         },
         Outcome::Shown, shown("0:0:10"), 1, 25},
        {"bytes 0..7 are not looked at",
         [] {
             Bytes b = aviWith({videoStream(1, 25, 250)});
             // Overwrites "RIFF" and the RIFF size; the inspection still finds the AVI form and
             // the video's length.
             for (int i = 0; i < 8; ++i) b[i] = 0xFF;
             return b;
         },
         Outcome::Shown, shown("0:0:10"), 1, 25},
        {"empty file", [] { return Bytes{}; }, Outcome::NotAviForm, kUnknownOnly},
        {"file too short to hold the form type (ends after \"AVI\")",
         [] {
             Bytes b = aviWith({videoStream(1, 25, 25)});
             // Eleven bytes end inside the form type, so it cannot be read and the file is no AVI
             // form.
             b.resize(11);
             return b;
         },
         Outcome::NotAviForm, kUnknownOnly},
        {"file ends right after the form type",
         [] {
             Bytes b = aviWith({videoStream(1, 25, 25)});
             // The form type is whole but no header follows: an AVI form with no video stream, so
             // the window is left alone.
             b.resize(12);
             return b;
         },
         Outcome::NoVideoStream, kNothing},

        // --- lengths ---------------------------------------------------
        {"95 x 7 / 10 = 66.5 s truncates", [] { return aviWith({videoStream(7, 10, 95)}); }, Outcome::Shown,
         shown("0:1:6"), 7, 10},
        {"60 x 60 / 1 = one hour", [] { return aviWith({videoStream(60, 1, 60)}); }, Outcome::Shown, shown("1:0:0"),
         60, 1},
        {"5525 s at 25 fps", [] { return aviWith({videoStream(1, 25, 138125)}); }, Outcome::Shown, shown("1:32:5"),
         1, 25},
        {"ten minutes five seconds: no leading zeros", [] { return aviWith({videoStream(1, 1, 605)}); },
         Outcome::Shown, shown("0:10:5"), 1, 1},
        {"a hundred hours", [] { return aviWith({videoStream(1, 1, 360000)}); }, Outcome::Shown, shown("100:0:0"),
         1, 1},
        {"no frames", [] { return aviWith({videoStream(1, 25, 0)}); }, Outcome::Shown, shown("0:0:0"), 1, 25},
        {"product beyond 32 bits: 0xFFFFFFFF x 2 / 1", [] { return aviWith({videoStream(2, 1, 0xFFFFFFFFu)}); },
         Outcome::Shown, shown("2386092:56:30"), 2, 1},
        {"product beyond 32 bits divided back down",
         [] { return aviWith({videoStream(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu)}); }, Outcome::Shown,
         shown("1193046:28:15"), 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"NTSC 1001/30000: 3599.996 s truncates", [] { return aviWith({videoStream(1001, 30000, 107892)}); },
         Outcome::Shown, shown("0:59:59"), 1001, 30000},

        // --- which stream ----------------------------------------------
        {"audio first, then video: the video's length",
         [] {
             // The audio list comes first and is stepped over; the video's 95 x 7 / 10 = 66.5 s
             // shows as "0:1:6" and its 7/10 is remembered.
             return aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)});
         },
         Outcome::Shown, shown("0:1:6"), 7, 10},
        {"two video streams: the first counts",
         [] {
             // The first video stream decides: 60 x 60 / 1 = 3600 s is one hour, and the second
             // stream's 1/25 is not remembered.
             return aviWith({videoStream(60, 1, 60), videoStream(1, 25, 25)});
         },
         Outcome::Shown, shown("1:0:0"), 60, 1},
        // Interleaved DV ("iavs", a DV type 1 file): its frames are the video.
        {"an interleaved DV stream is the video",
         [] {
             StreamSpec dv = videoStream(1, 25, 100);
             // An "iavs" stream is taken as the video: 100 frames at 1/25 give four seconds.
             dv.type = "iavs";
             return aviWith({dv});
         },
         Outcome::Shown, shown("0:0:4"), 1, 25},
        {"an interleaved DV stream behind an audio stream",
         [] {
             StreamSpec dv = videoStream(1001, 30000, 107892);
             dv.type = "iavs";
             // 107892 x 1001 / 30000 = 3599.9964 s, truncated to 3599 s, which shows as "0:59:59".
             return aviWith({audioStream(44100, 4410000), dv});
         },
         Outcome::Shown, shown("0:59:59"), 1001, 30000},
        {"a list of another type before the video list is stepped over",
         [] {
             StreamSpec other = videoStream(9, 9, 9);
             // A list of type "odml" in the place of the first stream list, which the walk must
             // skip by its size.
             other.listType = "odml";
             return aviWith({other, videoStream(7, 10, 95)});
         },
         Outcome::Shown, shown("0:1:6"), 7, 10},
        {"a stream list without \"strh\" first is stepped over",
         [] {
             Bytes b = aviWith({videoStream(9, 9, 9), videoStream(7, 10, 95)});
             // The list header takes 12 bytes ("LIST", size, "strl"); the stream header's id
             // follows, and its fourth byte is the "h".
             b[kFirstList + 12 + 3] = 'x';  // "strh" -> "strx"
             return b;
         },
         Outcome::Shown, shown("0:1:6"), 7, 10},
        {"odd list size: the walk steps without even rounding",
         [] {
             // Make the first list one byte longer and put a pad byte in
             // place; a walk that rounded up to even would miss the video.
             Bytes b = aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)});
             const std::size_t second = afterList(b, kFirstList);
             // Inserts one pad byte behind the first list and grows that list's size by one, so
             // only a step of exactly 8 + size lands on the video list.
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(second), 0x00);
             test::set32(b, kFirstList + 4, test::get32(b, kFirstList + 4) + 1);
             return b;
         },
         Outcome::Shown, shown("0:1:6"), 7, 10},

        // --- dwRate 0 and no video -------------------------------------
        {"video with dwRate 0: window and fields untouched", [] { return aviWith({videoStream(7, 0, 95)}); },
         Outcome::ZeroRate, kNothing},
        {"dwRate 0 on the first video stream: a later one does not count",
         [] {
             // A zero rate on the first video stream ends the search; the second stream's rate is
             // not used.
             return aviWith({videoStream(7, 0, 95), videoStream(1, 25, 25)});
         },
         Outcome::ZeroRate, kNothing},
        {"audio only", [] { return aviWith({audioStream(44100, 4410000)}); }, Outcome::NoVideoStream, kNothing},
        {"no stream lists at all", [] { return aviWith({}); }, Outcome::NoVideoStream, kNothing},
        {"\"vids\" in a list that is not \"strl\" does not count",
         [] {
             StreamSpec other = videoStream(7, 10, 95);
             // A "vids" stream header under a list of type "odml" is not counted as a video
             // stream.
             other.listType = "odml";
             return aviWith({other});
         },
         Outcome::NoVideoStream, kNothing},

        // --- walks that must end ---------------------------------------
        {"list size 0xFFFFFFF8 (in 32 bits: the same chunk again)",
         [] {
             Bytes b = aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)});
             // 8 + 0xFFFFFFF8 wraps to 0 in 32 bits, which would step back onto the same list; the
             // walk must still end.
             test::set32(b, kFirstList + 4, 0xFFFFFFF8u);
             return b;
         },
         Outcome::NoVideoStream, kNothing},
        {"list size 0xFFFFFFFF",
         [] {
             Bytes b = aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)});
             // 8 + 0xFFFFFFFF wraps to 7 in 32 bits; the walk must still end without finding the
             // video.
             test::set32(b, kFirstList + 4, 0xFFFFFFFFu);
             return b;
         },
         Outcome::NoVideoStream, kNothing},
        {"list size 0 on a list that is not a stream list",
         [] {
             StreamSpec other = audioStream(44100, 4410000);
             other.listType = "odml";
             Bytes b = aviWith({other});
             // With size 0 the next step is only 8 bytes, landing inside the list's own header;
             // the walk must still end.
             test::set32(b, kFirstList + 4, 0);
             return b;
         },
         Outcome::NoVideoStream, kNothing},
        {"the walk runs to the end of the file after a \"LIST\"",
         [] {
             Bytes b = aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)});
             // The file ends exactly behind the audio list, so the walk reaches the end with no
             // video found.
             b.resize(afterList(b, kFirstList));  // the file ends behind the audio list
             return b;
         },
         Outcome::NoVideoStream, kNothing},
        {"the file ends inside the next chunk's size field",
         [] {
             Bytes b = aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)});
             // The next chunk is cut after its id and two of its four size bytes.
             b.resize(afterList(b, kFirstList) + 6);  // "LIST" and two bytes of size
             return b;
         },
         Outcome::NoVideoStream, kNothing},
        {"the last list's size points past the end of the file",
         [] {
             Bytes b = aviWith({audioStream(44100, 4410000)});
             b.resize(afterList(b, kFirstList));
             // The only list's size claims 1000 more bytes than the file holds.
             test::set32(b, kFirstList + 4, test::get32(b, kFirstList + 4) + 1000);
             return b;
         },
         Outcome::NoVideoStream, kNothing},
        {"a chunk that is not \"LIST\" before the video list ends the walk",
         [] {
             Bytes b = aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)});
             Bytes junk;
             test::putText(junk, "JUNK");
             test::put32(junk, 4);
             test::put32(junk, 0);
             const std::size_t second = afterList(b, kFirstList);
             // A "JUNK" chunk of 4 bytes between the two stream lists stops the walk, so the video
             // list behind it is not found.
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(second), junk.begin(), junk.end());
             return b;
         },
         Outcome::NoVideoStream, kNothing},
        {"the first chunk after the main header is not \"LIST\"",
         [] {
             Bytes b = aviWith({videoStream(7, 10, 95)});
             // Chunk ids are compared case by case, so "list" is not taken for "LIST".
             b[kFirstList] = 'l';  // "list"
             return b;
         },
         Outcome::NoVideoStream, kNothing},
    };
    return table;
}

// The parameter is an index into cases(); the test name is built from the case's text.
class InspectCases : public testing::TestWithParam<std::size_t> {};

TEST_P(InspectCases, CallsFieldsAndFile) {
    const Case& c = cases()[GetParam()];
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir / "clip.avi";
    const Bytes before = c.file();
    test::writeFile(path, before);

    RecordingWindow w;
    w.name = path.string();
    // Presets the remembered values, so the expectations can tell kept values from ones the run
    // set.
    w.vscale = kEarlierScale;
    w.vrate = kEarlierRate;
    // Only the window, the path and the expected outcome are checked here; the remembered values
    // and the file follow.
    EXPECT_EQ(run(w, w.path()), c.outcome);
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_EQ(w.vscale, c.vscale);
    EXPECT_EQ(w.vrate, c.vrate);
    EXPECT_EQ(test::readFile(path), before) << "the inspection must never change the file";
}

// The range is taken from cases().size(), which builds the table before any test runs.
INSTANTIATE_TEST_SUITE_P(Table, InspectCases, testing::Range<std::size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& i) {
                             std::string name;
                             for (char ch : std::string(cases()[i.param].what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             // The index prefix keeps names unique even where two texts agree in
                             // their first 60 characters.
                             return std::to_string(i.param) + "_" + name.substr(0, 60);
                         });

// ---------------------------------------------------------------------------
// The name.

TEST(InspectName, ExtensionTestTable) {
    struct NameCase {
        const char* name;
        bool passes;
    };
    // The last three characters must be "avi" in any case, with no dot needed ("clipxavi" and
    // "avi" pass); a trailing space or dot, a fourth letter or a name of under three characters
    // fails.
    const NameCase names[] = {
        {"clip.avi", true},         {"CLIP.AVI", true}, {"clip.Avi", true},   {"clip.aVI", true},
        {"clipxavi", true},         {"avi", true},      {"AVI", true},        {"/x/视频.avi", true},
        {"clip.avi ", false},       {"clip.av", false}, {"clip.avi.", false}, {"clip.avii", false},
        {"clip.mp4", false},        {"vi", false},      {"i", false},         {"", false},
        {"clip.av\xC4\xB1", false},  // a dotless i in UTF-8 is not "i"
    };
    for (const auto& n : names) {
        SCOPED_TRACE(testing::Message() << '"' << n.name << '"');
        EXPECT_EQ(hasAviExtension(n.name), n.passes);
    }
}

// A name that fails the test opens nothing: even an existing AVI file under
// that name is not looked at, and the window stays exactly as it was.
TEST(InspectName, FailingNameTouchesNothing) {
    TempDir dir;
    const Bytes good = aviWith({videoStream(7, 10, 95)});
    for (const char* name : {"clip.avi ", "clip.av", "clip.avi.bak", "vi"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        test::writeFile(path, good);
        RecordingWindow w;
        // The bare "vi" tests a name shorter than three characters; its full path would be longer.
        w.name = std::string(name) == "vi" ? "vi" : path.string();
        // The button is preset on and must stay on: a failing name makes no call at all.
        w.repair = true;
        w.vscale = kEarlierScale;
        w.vrate = kEarlierRate;
        EXPECT_EQ(run(w, w.path()), Outcome::NameNotAvi);
        EXPECT_EQ(w.calls, kNothing);
        EXPECT_EQ(w.vscale, kEarlierScale);
        EXPECT_EQ(w.vrate, kEarlierRate);
        EXPECT_TRUE(w.repair);
    }
}

TEST(InspectName, UpperCaseAndChineseNamesAreOpened) {
    TempDir dir;
    for (const char* name : {"CLIP.AVI", "视频.Avi", "clipxavi"}) {
        SCOPED_TRACE(name);
        // Written through pathFromUtf8, and named below with utf8FromPath plus "/", so the
        // window's text stays UTF-8 on every platform.
        const fs::path path = dir.path() / pathFromUtf8(name);
        test::writeFile(path, aviWith({videoStream(60, 1, 60)}));
        RecordingWindow w;
        w.name = utf8FromPath(dir.path()) + "/" + name;
        EXPECT_EQ(run(w, w.path()), Outcome::Shown);
        EXPECT_EQ(w.calls, shown("1:0:0"));
    }
}

TEST(InspectName, CannotOpen) {
    TempDir dir;
    // A directory whose name passes the extension test but cannot be opened as a file.
    fs::create_directory(dir / "folder.avi");
    struct OpenCase {
        const char* what;
        std::string name;
    };
    const OpenCase opens[] = {
        {"missing file", (dir / "missing.avi").string()},
        {"a directory", (dir / "folder.avi").string()},
        {"missing directory", (dir / "no" / "such.avi").string()},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.what);
        RecordingWindow w;
        w.name = o.name;
        w.repair = true;
        w.vscale = kEarlierScale;
        w.vrate = kEarlierRate;
        EXPECT_EQ(run(w, w.path()), Outcome::CannotOpen);
        // A file that cannot be opened resets both labels and switches the repair button off,
        // though it was on.
        EXPECT_EQ(w.calls, kUnknownAndDisabled);
        EXPECT_EQ(w.vscale, kEarlierScale);
        EXPECT_EQ(w.vrate, kEarlierRate);
    }
    // The failed open must not have created the file.
    EXPECT_FALSE(fs::exists(dir / "missing.avi"));
}

// ---------------------------------------------------------------------------
// One window, several files in a row: what each outcome leaves for the next.

TEST(InspectSequence, EachOutcomeLeavesTheWindowAsTheRulesSay) {
    TempDir dir;
    test::writeFile(dir / "good.avi", aviWith({audioStream(44100, 4410000), videoStream(7, 10, 95)}));
    test::writeFile(dir / "audio.avi", aviWith({audioStream(44100, 4410000)}));
    test::writeFile(dir / "zero.avi", aviWith({videoStream(3, 0, 95)}));
    Bytes wave = aviWith({videoStream(1, 1, 1)});
    // Byte 8 turns "AVI " into "WVI ", so the file is no AVI form.
    wave[8] = 'W';
    test::writeFile(dir / "wave.avi", wave);
    test::writeFile(dir / "hour.avi", aviWith({videoStream(60, 1, 60)}));

    RecordingWindow w;
    struct Step {
        const char* file;
        std::string format, length;
        bool repair;
        std::uint32_t vscale, vrate;
    };
    // Each step holds what the window shows after that file: no video and a zero rate keep
    // everything, a file that is no AVI form resets the labels but keeps the button, and only a
    // missing file switches it off, which the files after it then keep.
    const Step steps[] = {
        {"good.avi", texts::kAviFile, "0:1:6", true, 7, 10},
        {"audio.avi", texts::kAviFile, "0:1:6", true, 7, 10},  // no video: all kept
        {"zero.avi", texts::kAviFile, "0:1:6", true, 7, 10},   // dwRate 0: all kept
        {"wave.avi", texts::kUnknown, "0:0:0", true, 7, 10},   // not AVI: button kept
        {"missing.avi", texts::kUnknown, "0:0:0", false, 7, 10},
        {"audio.avi", texts::kUnknown, "0:0:0", false, 7, 10},  // button stays off
        {"wave.avi", texts::kUnknown, "0:0:0", false, 7, 10},
        {"hour.avi", texts::kAviFile, "1:0:0", true, 60, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.file);
        w.name = (dir / s.file).string();
        // The outcome is not checked here; only the state each run leaves behind is.
        run(w, w.path());
        EXPECT_EQ(w.format, s.format);
        EXPECT_EQ(w.length, s.length);
        EXPECT_EQ(w.repair, s.repair);
        EXPECT_EQ(w.vscale, s.vscale);
        EXPECT_EQ(w.vrate, s.vrate);
    }
}

// Typing a name runs the inspection on every keystroke; only the keystrokes
// that leave the text ending in "avi" open a file.
TEST(InspectSequence, TypingANameCharacterByCharacter) {
    TempDir dir;
    test::writeFile(dir / "a.avi", aviWith({videoStream(60, 1, 60)}));
    test::writeFile(dir / "a.avi.avi", aviWith({videoStream(7, 10, 95)}));
    const std::string full = (dir / "a.avi.avi").string();
    const std::string prefix = dir.path().string() + "/";

    RecordingWindow w;
    // Starts one character past the directory prefix and grows the name by one character a run, as
    // typing does.
    for (std::size_t n = prefix.size() + 1; n <= full.size(); ++n) {
        w.name = full.substr(0, n);
        run(w, w.path());
    }
    Calls expect = shown("1:0:0");
    const Calls second = shown("0:1:6");
    expect.insert(expect.end(), second.begin(), second.end());
    // Only "a.avi" and "a.avi.avi" end in "avi"; every other prefix fails the name test and adds
    // no call, so the list holds exactly two successful inspections.
    EXPECT_EQ(w.calls, expect);
}

// ---------------------------------------------------------------------------

TEST(InspectLength, FormatTable) {
    struct LengthCase {
        std::uint32_t length, scale, rate;
        const char* text;
    };
    // The product length x scale fits in 64 unsigned bits even at 0xFFFFFFFF squared
    // (18446744065119617025); the quotient is truncated and split into hours, minutes and seconds
    // without padding, e.g. 0xFFFFFFFF x 2 = 8589934590 s = 2386092 h, 56 min, 30 s.
    const LengthCase lengths[] = {
        {95, 7, 10, "0:1:6"},
        {60, 60, 1, "1:0:0"},
        {138125, 1, 25, "1:32:5"},
        {0, 1, 25, "0:0:0"},
        {24, 1, 25, "0:0:0"},  // under a second
        {25, 1, 25, "0:0:1"},
        {1499, 1, 25, "0:0:59"},
        {1500, 1, 25, "0:1:0"},
        {89999, 1, 25, "0:59:59"},
        {90000, 1, 25, "1:0:0"},
        {0xFFFFFFFFu, 2, 1, "2386092:56:30"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, "5124095573644338:3:45"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, "1193046:28:15"},
    };
    for (const auto& l : lengths) {
        SCOPED_TRACE(testing::Message() << l.length << " x " << l.scale << " / " << l.rate);
        EXPECT_EQ(formatLength(l.length, l.scale, l.rate), l.text);
    }
}

// ---------------------------------------------------------------------------
// A recording whose header is lost: still "未知", but the tooltip says the
// header is lost and the repair button is on (for a rebuild from a
// reference recording). Anything else that is no AVI file stays as before.

// A recording of video and audio chunks; its movie data as a fragment holds
// it, behind `prefix`.
AviBuilder recording(int pairs) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4});
    for (int i = 0; i < pairs; ++i)
        b.chunk("00dc", static_cast<std::uint32_t>(60 + 3 * i), 0x40).chunk("01wb", 64);
    return b;
}

Bytes movieBehind(const Bytes& prefix, int pairs) {
    const AviBuilder b = recording(pairs);
    const Bytes whole = b.build();
    Bytes out = prefix;
    // Skips the four bytes at movieBase, the "movi" type, so the fragment starts at the first
    // chunk header and holds no list header.
    out.insert(out.end(), whole.begin() + b.movieBase() + 4, whole.begin() + b.movieEnd());
    return out;
}

// Bytes that look like nothing in particular (a fixed sequence).
Bytes noise(std::size_t n) {
    Bytes b(n);
    // A fixed seed and a linear congruential step give the same bytes on every run; each byte is
    // bits 16 to 23 of the state.
    std::uint32_t x = 12345;
    for (auto& byte : b) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

struct LostCase {
    const char* what;
    std::function<Bytes()> file;
    bool lost;
};

const LostCase kLostCases[] = {
    {"header zeroed, the movie list header with it",
     [] {
         const AviBuilder b = recording(12);
         Bytes f = b.build();
         // Zeroes everything up to the first chunk, the "LIST" and "movi" of the movie list
         // included.
         std::fill(f.begin(), f.begin() + b.movieBase() + 4, 0);
         return f;
     },
     true},
    {"header overwritten with noise (4 KiB)",
     [] {
         Bytes f = recording(60).build();
         const Bytes n = noise(4096);
         std::copy(n.begin(), n.end(), f.begin());
         return f;
     },
     true},
    {"a fragment that begins inside a chunk",
     [] {
         return movieBehind({0x11, 0x22, 0x33, 0x44, 0x55}, 12);
     },
     true},
    {"only the movie list header survives, its one chunk cut off by the end",
     [] {
         Bytes f(2048, 0);
         test::putText(f, "LIST");
         // The list claims "movi" and one 4000-byte chunk behind the 2048 zero bytes, but only 100
         // bytes of that chunk follow.
         test::put32(f, 4 + 8 + 4000);
         test::putText(f, "movi00dc");
         test::put32(f, 4000);
         f.resize(f.size() + 100, 0x40);
         return f;
     },
     true},
    {"movie data that begins just inside the first 4 MiB",
     [] { return movieBehind(Bytes(kLostHeaderSearch - 100, 0), 12); }, true},
    {"movie data that begins at 4 MiB: beyond the search",
     [] { return movieBehind(Bytes(kLostHeaderSearch, 0), 12); }, false},
    {"a destroyed header's remnants only (\"00dc\" size 0 among zeros)",
     [] {
         Bytes f(8192, 0);
         // Every 16 bytes an "00dc" id with a zero size: chunk headers, but none with data behind
         // it.
         for (std::size_t at = 0; at + 16 <= f.size(); at += 16) std::memcpy(&f[at], "00dc", 4);
         return f;
     },
     false},
    {"one chunk header with data, then no second one",
     [] {
         Bytes f;
         test::putText(f, "00dc");
         test::put32(f, 16);
         f.resize(f.size() + 16, 0x40);
         // One chunk with its data, then 4096 bytes that hold no second chunk header.
         const Bytes n(4096, 'x');
         f.insert(f.end(), n.begin(), n.end());
         return f;
     },
     false},
    {"a text that names chunk ids",
     [] {
         Bytes f;
         // Chunk ids and list names occur only as text, with no sizes behind them.
         for (int i = 0; i < 200; ++i) test::putText(f, "00dc 01wb 02db 1234567890 LIST movi\n");
         return f;
     },
     false},
    {"noise", [] { return noise(64 * 1024); }, false},
    {"a RIFF file of another form type holding a movie list (it has its own header)",
     [] {
         Bytes f;
         test::putText(f, "RIFF");
         // A RIFF header of form type "WAVE", holding a well-formed movie list.
         test::put32(f, 0);
         test::putText(f, "WAVE");
         const Bytes movie = movieBehind({}, 12);
         test::putText(f, "LIST");
         test::put32(f, static_cast<std::uint32_t>(movie.size() + 4));
         test::putText(f, "movi");
         f.insert(f.end(), movie.begin(), movie.end());
         return f;
     },
     false},
};

TEST(InspectLostHeader, TellsALostHeaderFromAFileThatIsNoRecording) {
    for (const LostCase& c : kLostCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir / "clip.avi";
        const Bytes bytes = c.file();
        test::writeFile(path, bytes);
        RecordingWindow w;
        w.name = utf8FromPath(path);
        w.vscale = kEarlierScale;
        w.vrate = kEarlierRate;
        // Preset to the opposite of the expected answer, so the test sees that run wrote it.
        bool lost = !c.lost;
        // Whether the header was lost or the file is no recording, the outcome is NotAviForm; only
        // the reported flag tells them apart.
        EXPECT_EQ(run(w, path, nullptr, &lost), Outcome::NotAviForm);
        EXPECT_EQ(lost, c.lost);
        if (c.lost) {
            Calls expected = kUnknownOnly;
            // A lost header adds the repair button, switched on after the two labels.
            expected.push_back("repair on");
            EXPECT_EQ(w.calls, expected);
            EXPECT_EQ(w.reason, texts::kWhyHeaderLost);
        } else {
            // As before: the repair button is left as it was (off here).
            EXPECT_EQ(w.calls, kUnknownOnly);
            // A file of at least 12 bytes has a RIFF header to read and so is named no AVI; a
            // shorter one has a header that cannot be read.
            EXPECT_EQ(w.reason, bytes.size() >= 12 ? texts::kWhyNotAvi : texts::kWhyUnreadableHeader);
            EXPECT_FALSE(w.repair);
        }
        EXPECT_EQ(w.vscale, kEarlierScale);
        EXPECT_EQ(w.vrate, kEarlierRate);
        EXPECT_EQ(test::readFile(path), bytes);
    }
}

// A healthy recording as ffmpeg writes it is shown as ever; the same with
// its first 64 KiB zeroed (the header, and the start of the movie data) is
// a lost header.
TEST(InspectLostHeader, FfmpegRecordingWithItsHeaderZeroed) {
    if (const std::string why = test::ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const fs::path path = dir / "clip.avi";
    const auto made = test::shell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 4 -c:v mpeg4 -q:v 5 -c:a pcm_s16le " +
        test::quote(path));
    ASSERT_EQ(made.status, 0) << made.output;

    RecordingWindow healthy;
    // Preset to true, so a shown file must clear it.
    bool lost = true;
    EXPECT_EQ(run(healthy, path, nullptr, &lost), Outcome::Shown);
    EXPECT_FALSE(lost);
    EXPECT_EQ(healthy.calls, shown("0:0:4"));
    // The tooltip's "reason before" must be replaced by an empty text once the file is shown.
    EXPECT_EQ(healthy.reason, "");

    Bytes bytes = test::readFile(path);
    // More than 256 KiB, so zeroing the first 64 KiB leaves movie data behind it.
    ASSERT_GT(bytes.size(), 256u * 1024);
    std::fill(bytes.begin(), bytes.begin() + 64 * 1024, 0);
    test::writeFile(path, bytes);
    RecordingWindow damaged;
    EXPECT_EQ(run(damaged, path, nullptr, &lost), Outcome::NotAviForm);
    EXPECT_TRUE(lost);
    // The damaged recording has its repair button switched on, for a rebuild from a reference
    // recording.
    EXPECT_TRUE(damaged.repair);
    EXPECT_EQ(damaged.reason, texts::kWhyHeaderLost);
    EXPECT_EQ(test::readFile(path), bytes);
}

}  // namespace
}  // namespace tolvane::inspect
