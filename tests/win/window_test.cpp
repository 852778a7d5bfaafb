// The Windows window: its controls and their states, the inspection's
// labels and tooltip, a repair driven with the mouse and the keyboard (the
// same bytes as the Linux build writes), stops by the button, Escape and a
// close, dropped files, the healthy-file verdict and a long log. The window
// is created hidden and driven with window messages, as a user's clicks and
// keys arrive: WM_SETTEXT, BM_CLICK, posted WM_KEYDOWN, WM_CLOSE and
// WM_DROPFILES with a DROPFILES block built here.
#include <gtest/gtest.h>

// (windows.h first: shlobj.h needs its definitions.)
// clang-format off
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/texts.h"
#include "core/version.h"
#include "support/avi_builder.h"
#include "win/form.h"
#include "win/gauge.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using win::TForm1;

std::wstring wide(const std::string& utf8) { return pathFromUtf8(utf8).wstring(); }

// Handles every message waiting, as the program's loop would.
void pump(TForm1& form) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (form.takeKey(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool has(const std::vector<std::string>& log, const char* line) {
    return std::find(log.begin(), log.end(), std::string(line)) != log.end();
}

// A file whose index is missing: `frames` video and audio chunks.
AviBuilder unindexed(int frames = 6) {
    AviBuilder b;
    b.stream({.type = "vids",
              .handler = "DIV3",
              .scale = 1,
              .rate = 25,
              .length = static_cast<std::uint32_t>(frames)});
    for (int i = 0; i < frames; ++i) b.chunk("00dc", static_cast<std::uint32_t>(30 + i)).chunk("01wb", 48);
    return b;
}

class Window : public testing::Test {
protected:
    void SetUp() override {
        // The repair keeps its temporary index in the current folder.
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        form_ = std::make_unique<TForm1>(GetModuleHandleW(nullptr));
        // No dialog may open in a test: a browse that is not answered fails.
        form_->chooseFile = [](const std::wstring&) -> std::optional<std::wstring> {
            ADD_FAILURE() << "the file dialog opened";
            return std::nullopt;
        };
    }
    void TearDown() override {
        form_.reset();
        fs::current_path(previous_);
    }
    fs::path fixture(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_.path() / pathFromUtf8(name);
        writeFile(p, bytes);
        return p;
    }
    void name(const fs::path& path) {
        SendMessageW(form_->fname, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.wstring().c_str()));
        pump(*form_);
    }
    void click(HWND button) {
        SendMessageW(button, BM_CLICK, 0, 0);
        pump(*form_);
    }
    std::vector<std::string> log() { return lines(form_->logText()); }
    bool enabled(HWND control) { return IsWindowEnabled(control) != FALSE; }

    TempDir dir_;
    fs::path previous_;
    std::unique_ptr<TForm1> form_;
};

// ---------------------------------------------------------------------------
// The window as it opens.

struct ControlCase {
    HWND TForm1::*control;
    const char* name;
    const char* text;
    const char* tooltip;
    RECT place;  // client pixels at 96 dots per inch (labels: inside Panel1; size 0: sized to the text)
    bool enabled;
};

const ControlCase kControls[] = {
    {&TForm1::fname, "fname", "", "", {3, 9, 208, 28}, true},
    {&TForm1::view, "view", "📁", "浏览", {213, 9, 238, 28}, true},
    {&TForm1::Panel1, "Panel1", "", "", {3, 33, 244, 100}, true},
    {&TForm1::Label1, "Label1", "文件格式:", "", {12, 9, 0, 0}, true},
    {&TForm1::Label2, "Label2", "未知", "", {69, 9, 0, 0}, true},
    {&TForm1::Label3, "Label3", "长度:", "", {12, 24, 0, 0}, true},
    {&TForm1::Label4, "Label4", "0:0:0", "", {42, 24, 0, 0}, true},
    {&TForm1::rebuild, "rebuild", "修复", "修复文件错误", {7, 105, 59, 130}, false},
    {&TForm1::stopbutton, "stopbutton", "停止", "中断执行", {67, 105, 119, 130}, false},
    {&TForm1::jd, "jd", "", "", {3, 132, 247, 157}, true},
    {&TForm1::FlatMemo1, "FlatMemo1", "", "", {3, 159, 247, 248}, true},
};

TEST_F(Window, OpensWithItsControlsNamedPlacedAndLabelled) {
    ASSERT_EQ(form_->dpi(), 96u) << "the layout below is at 100 %";
    wchar_t title[64];
    GetWindowTextW(form_->handle(), title, 64);
    EXPECT_EQ(std::wstring(title), L"Tolvane " + wide(tolvane::kVersion));
    RECT client;
    GetClientRect(form_->handle(), &client);
    EXPECT_EQ(client.right, 248);
    EXPECT_EQ(client.bottom, 251);
    const LONG style = GetWindowLongW(form_->handle(), GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME) << "a fixed size";
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);

    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        HWND h = form_.get()->*c.control;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(TForm1::nameOf(h), c.name);
        if (h != form_->view) {
            EXPECT_EQ(form_->text(h), c.text);
        }
        EXPECT_EQ(form_->tooltipOf(h), c.tooltip);
        EXPECT_EQ(enabled(h), c.enabled);
        RECT r;
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, c.place.left);
        EXPECT_EQ(r.top, c.place.top);
        if (c.place.right != 0) {
            EXPECT_EQ(r.right, c.place.right);
            EXPECT_EQ(r.bottom, c.place.bottom);
        } else {
            EXPECT_GT(r.right - r.left, 0) << "a label sized to its caption";
        }
    }
    EXPECT_EQ(GetParent(form_->Label2), form_->Panel1);
    EXPECT_TRUE(GetWindowLongW(form_->FlatMemo1, GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(GetWindowLongW(form_->FlatMemo1, GWL_STYLE) & WS_VSCROLL);
    EXPECT_TRUE(GetWindowLongW(form_->handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(form_->gaugeValue(), 0);
    EXPECT_EQ(form_->stopflag, 0);
}

// Moved to a screen of another scale, the window lays itself out again:
// every control at twice its place and size at 200 %, with a font to match.
TEST_F(Window, ScalesItsLayoutWhenTheDpiChanges) {
    RECT suggested = {100, 100, 100 + 2 * 256, 100 + 2 * 285};
    SendMessageW(form_->handle(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form_->dpi(), 192u);
    for (const ControlCase& c : kControls) {
        if (c.place.right == 0) continue;  // the labels: sized to their text
        SCOPED_TRACE(c.name);
        HWND h = form_.get()->*c.control;
        RECT r;
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, 2 * c.place.left);
        EXPECT_EQ(r.top, 2 * c.place.top);
        EXPECT_EQ(r.right, 2 * c.place.right);
        EXPECT_EQ(r.bottom, 2 * c.place.bottom);
    }
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form_->fname, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -24);
    RECT window;
    GetWindowRect(form_->handle(), &window);
    EXPECT_EQ(window.left, 100);
    EXPECT_EQ(window.top, 100) << "where the system suggested";
}

TEST(WindowPlace, KeepsTheWholeFrameOnTheScreen) {
    const RECT screen = {0, 0, 1024, 768};
    struct {
        RECT frame;
        POINT at;
    } cases[] = {
        {{361, 205, 617, 490}, {361, 205}},   // fits where it is
        {{900, 600, 1156, 885}, {768, 483}},  // off the bottom right: moved in
        {{-50, -20, 206, 265}, {0, 0}},       // off the top left
        {{10, 10, 1200, 900}, {0, 0}},        // larger than the screen: the corner stays in
    };
    for (const auto& c : cases) {
        const POINT at = TForm1::placeInside(c.frame, screen);
        EXPECT_EQ(at.x, c.at.x) << c.frame.left << "," << c.frame.top;
        EXPECT_EQ(at.y, c.at.y) << c.frame.left << "," << c.frame.top;
    }
}

TEST(WindowGauge, FillsTheBarByTheValueTruncated) {
    EXPECT_EQ(win::gaugeFilled(238, 0), 0);
    EXPECT_EQ(win::gaugeFilled(238, 50), 119);
    EXPECT_EQ(win::gaugeFilled(238, 99), 235);
    EXPECT_EQ(win::gaugeFilled(238, 100), 238);
    EXPECT_EQ(win::gaugeFilled(238, 250), 238) << "clamped";
}

TEST_F(Window, GaugeClampsWhatTheRunSets) {
    for (const auto& [set, shown] : {std::pair{-5LL, 0}, {42LL, 42}, {100LL, 100}, {1000000LL, 100}}) {
        form_->progress(set);
        EXPECT_EQ(form_->gaugeValue(), shown) << set;
    }
}

// ---------------------------------------------------------------------------
// The inspection: labels, 修复 and the reason for "未知".

struct InspectCase {
    const char* name;
    const char* file;  // under the test's folder
    Bytes (*make)();   // nullptr: nothing there
    bool repairBefore;
    const char* format;
    const char* length;
    bool repairAfter;
    std::uint32_t vrate;
};

Bytes video(std::uint32_t scale, std::uint32_t rate, std::uint32_t length) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = scale, .rate = rate, .length = length});
    for (int i = 0; i < 4; ++i) b.chunk("00dc", 16);
    return b.build();
}

Bytes wave() {
    Bytes f = unindexed().build();
    std::copy_n("WAVE", 4, f.begin() + 8);
    return f;
}

const InspectCase kInspections[] = {
    {"missing: repair off", "missing.avi", nullptr, true, "未知", "0:0:0", false, 25},
    {"not AVI: repair left on", "sound.avi", wave, true, "未知", "0:0:0", true, 25},
    {"not AVI: repair left off", "sound.avi", wave, false, "未知", "0:0:0", false, 25},
    {"video at 30 fps", "CLIP.AVI", [] { return video(1, 30, 300); }, false, "AVI文件", "0:0:10", true, 30},
    {"chinese name", "视频 片段.avi", [] { return video(1, 10, 50); }, false, "AVI文件", "0:0:5", true, 10},
};

TEST_F(Window, InspectionSetsTheLabelsAndTheRepairButton) {
    for (const InspectCase& c : kInspections) {
        SCOPED_TRACE(c.name);
        // First a 25 fps video of 0:1:33.
        name(fixture("first.avi", video(1, 25, 2325)));
        ASSERT_EQ(form_->text(form_->Label4), "0:1:33");
        form_->enableRepair(c.repairBefore);
        const fs::path path = c.make ? fixture(c.file, c.make()) : dir_.path() / pathFromUtf8(c.file);
        name(path);
        EXPECT_EQ(form_->text(form_->Label2), c.format);
        EXPECT_EQ(form_->text(form_->Label4), c.length);
        EXPECT_EQ(enabled(form_->rebuild), c.repairAfter);
        EXPECT_EQ(form_->vrate, c.vrate);
        EXPECT_FALSE(enabled(form_->stopbutton));
    }
}

TEST_F(Window, FormatTooltipSaysWhyUnknown) {
    fs::create_directory(dir_ / "folder.avi");
    fixture("sound.avi", wave());
    fixture("short.avi", Bytes{'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'A', 'V'});
    fixture("good.avi", video(1, 25, 100));
    const std::pair<const char*, const char*> cases[] = {
        {"missing.avi", texts::kWhyNoSuchFile},     {"no-such-folder/clip.avi", texts::kWhyNoSuchFile},
        {"folder.avi", texts::kWhyFolder},          {"sound.avi", texts::kWhyNotAvi},
        {"short.avi", texts::kWhyUnreadableHeader}, {"good.avi", ""},
    };
    for (const auto& [file, reason] : cases) {
        name(dir_.path() / pathFromUtf8(file));
        EXPECT_EQ(form_->tooltipOf(form_->Label2), reason) << file;
    }
}

// ---------------------------------------------------------------------------
// A repair with the mouse and with the keyboard.

TEST_F(Window, RepairsWithTheMouseAndCanRunAgain) {
    const fs::path p = fixture("片段.avi", unindexed().build());
    name(p);
    ASSERT_TRUE(enabled(form_->rebuild));
    click(form_->rebuild);
    const auto first = log();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), texts::fill(texts::kRunFile, {utf8FromPath(p)}));
    EXPECT_EQ(first.back(), texts::kCompleted);
    EXPECT_EQ(form_->gaugeValue(), 100);
    EXPECT_TRUE(enabled(form_->rebuild)) << "the same file can be repaired again";
    EXPECT_FALSE(enabled(form_->stopbutton));
    EXPECT_GT(fs::file_size(p), unindexed().build().size()) << "an index was written";
    EXPECT_FALSE(fs::exists(dir_ / "~temp.idx"));

    // Again: the file is whole now; the verdict says so and nothing is written.
    const Bytes repaired = readFile(p);
    const auto written = fs::last_write_time(p);
    click(form_->rebuild);
    const auto second = log();
    ASSERT_GT(second.size(), first.size());
    EXPECT_EQ(second[second.size() - 2], texts::kAlreadyWhole);
    EXPECT_EQ(second.back(), texts::kCompleted);
    EXPECT_EQ(readFile(p), repaired);
    EXPECT_EQ(fs::last_write_time(p), written);
}

// Enter in the name box is a click on 修复, where 修复 can be clicked.
TEST_F(Window, EnterInTheNameBoxRepairs) {
    for (const bool repairable : {true, false}) {
        SCOPED_TRACE(repairable ? "a file to repair" : "nothing to repair");
        const fs::path p = repairable ? fixture("enter.avi", unindexed().build()) : dir_ / "missing.avi";
        name(p);
        const std::size_t before = log().size();
        PostMessageW(form_->fname, WM_KEYDOWN, VK_RETURN, 0);
        pump(*form_);
        const auto after = log();
        if (repairable) {
            ASSERT_GT(after.size(), before);
            EXPECT_EQ(after.back(), texts::kCompleted);
        } else {
            EXPECT_EQ(after.size(), before) << "修复 is off: Enter does nothing";
        }
    }
}

// The file a damaged ffmpeg recording becomes is the file the Linux build
// makes of it, byte for byte: the window drives the same repair.
TEST_F(Window, RepairsAnFfmpegRecordingToTheLinuxBuildsBytes) {
    const fs::path data = pathFromUtf8(std::string(TOLVANE_WIN_TESTDATA).front() == '/'
                                           ? "Z:" + std::string(TOLVANE_WIN_TESTDATA)
                                           : std::string(TOLVANE_WIN_TESTDATA));
    if (!fs::exists(data / "damaged.avi") || !fs::exists(data / "repaired-on-linux.avi"))
        GTEST_SKIP() << "no files from the Linux side in " << utf8FromPath(data)
                     << " (scripts/windows-testdata.sh makes them; scripts/dev windows runs it)";
    const fs::path p = dir_.path() / pathFromUtf8("录像.avi");
    fs::copy_file(data / "damaged.avi", p);
    name(p);
    ASSERT_EQ(form_->text(form_->Label2), "AVI文件");
    click(form_->rebuild);
    EXPECT_EQ(log().back(), texts::kCompleted);
    const Bytes expected = readFile(data / "repaired-on-linux.avi");
    const Bytes got = readFile(p);
    EXPECT_NE(got, readFile(data / "damaged.avi"));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the repaired bytes differ from the Linux build's";
}

// ---------------------------------------------------------------------------
// Stopping a run: 停止, Escape, or closing the window. Each is posted before
// the click, so that it waits in the queue for the run's first pump, when
// 停止 is on and the scan has not begun.

struct StopCase {
    const char* name;
    void (*ask)(TForm1&);
    bool closes;
};

const StopCase kStops[] = {
    {"the stop button", [](TForm1& f) { PostMessageW(f.stopbutton, BM_CLICK, 0, 0); }, false},
    {"escape", [](TForm1& f) { PostMessageW(f.fname, WM_KEYDOWN, VK_ESCAPE, 0); }, false},
    {"closing the window", [](TForm1& f) { PostMessageW(f.handle(), WM_CLOSE, 0, 0); }, true},
    {"logging off", [](TForm1& f) { PostMessageW(f.handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); },
     true},
};

TEST_F(Window, AStopBeforeTheWriteLeavesTheFileAsItWas) {
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.name);
        if (!form_->handle()) form_ = std::make_unique<TForm1>(GetModuleHandleW(nullptr));
        const fs::path p = fixture("stop.avi", unindexed(200).build());
        const Bytes before = readFile(p);
        name(p);
        ASSERT_TRUE(enabled(form_->rebuild));
        c.ask(*form_);
        SendMessageW(form_->rebuild, BM_CLICK, 0, 0);
        EXPECT_FALSE(form_->isRunning());
        EXPECT_EQ(readFile(p), before);
        EXPECT_FALSE(fs::exists(dir_ / "~temp.idx"));
        const auto lines = log();
        EXPECT_TRUE(has(lines, texts::kUserStopped)) << form_->logText();
        EXPECT_FALSE(has(lines, texts::kCompleted));
        if (c.closes) {
            // The close waits for the run, then happens.
            pump(*form_);
            EXPECT_EQ(form_->handle(), nullptr) << "the window closes once the run has ended";
        } else {
            EXPECT_TRUE(enabled(form_->rebuild)) << "the file can be tried again";
            EXPECT_FALSE(enabled(form_->stopbutton));
            EXPECT_NE(form_->handle(), nullptr);
        }
    }
}

// Once the file is being written (停止 goes off), a close waits for the
// write: the window stays, says that it heard the close, and closes once
// the file is complete. The close is posted the moment 停止 goes off during
// the run, so that the write-back's first pump finds it.
LRESULT CALLBACK closeWhenStopGoesOff(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR data) {
    auto* form = reinterpret_cast<TForm1*>(data);
    if (message == WM_ENABLE && !wParam && form->isRunning()) PostMessageW(form->handle(), WM_CLOSE, 0, 0);
    return DefSubclassProc(button, message, wParam, lParam);
}

TEST_F(Window, ACloseDuringTheWriteWaitsForIt) {
    const fs::path p = fixture("write.avi", unindexed(50).build());
    name(p);
    ASSERT_TRUE(SetWindowSubclass(form_->stopbutton, closeWhenStopGoesOff, 1,
                                  reinterpret_cast<DWORD_PTR>(form_.get())));
    SendMessageW(form_->rebuild, BM_CLICK, 0, 0);
    const auto lines = log();
    EXPECT_TRUE(has(lines, texts::kCloseAfterWrite)) << form_->logText();
    EXPECT_EQ(lines.back(), texts::kCompleted) << "the write ran to its end";
    EXPECT_GT(fs::file_size(p), unindexed(50).build().size());
    ASSERT_NE(form_->handle(), nullptr) << "not closed while the run went on";
    RemoveWindowSubclass(form_->stopbutton, closeWhenStopGoesOff, 1);
    pump(*form_);
    EXPECT_EQ(form_->handle(), nullptr) << "closed once the run had ended";
}

// During a run 修复 is off: neither a click nor Enter starts a second run
// over the open file and the temporary index.
TEST_F(Window, NoSecondRunStartsDuringARun) {
    const fs::path p = fixture("once.avi", unindexed(50).build());
    name(p);
    PostMessageW(form_->rebuild, BM_CLICK, 0, 0);
    PostMessageW(form_->fname, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(form_->rebuild, BM_CLICK, 0, 0);
    const auto lines = log();
    const std::string started = texts::fill(texts::kRunFile, {utf8FromPath(p)});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), started), 1) << form_->logText();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(texts::kCompleted)), 1);
}

TEST_F(Window, EscapeOutsideARunAndAStopClickOnlySetTheFlag) {
    PostMessageW(form_->fname, WM_KEYDOWN, VK_ESCAPE, 0);
    pump(*form_);
    EXPECT_EQ(form_->stopflag, 0) << "nothing runs: nothing to stop";
    form_->stopbuttonClick();
    EXPECT_EQ(form_->stopflag, 1);
    // The next run clears it before it starts, and completes.
    name(fixture("after.avi", unindexed().build()));
    click(form_->rebuild);
    EXPECT_EQ(log().back(), texts::kCompleted);
}

TEST_F(Window, CtrlOBrowsesFromTheNamedFilesFolder) {
    const fs::path inner = dir_.path() / pathFromUtf8("子文件夹");
    fs::create_directory(inner);
    const fs::path chosen = fixture("子文件夹/chosen.avi", video(1, 25, 50));
    name(fixture("子文件夹/named.avi", video(1, 25, 100)));
    std::wstring startedIn;
    form_->chooseFile = [&](const std::wstring& start) -> std::optional<std::wstring> {
        startedIn = start;
        return chosen.wstring();
    };
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    PostMessageW(form_->fname, WM_KEYDOWN, 'O', 0);
    pump(*form_);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(fs::path(startedIn), inner);
    EXPECT_EQ(form_->fileName(), utf8FromPath(chosen));
    EXPECT_EQ(form_->text(form_->Label4), "0:0:2") << "the chosen file is inspected at once";

    // The 📁 button does the same; a cancelled dialog changes nothing.
    form_->chooseFile = [](const std::wstring&) -> std::optional<std::wstring> { return std::nullopt; };
    click(form_->view);
    EXPECT_EQ(form_->fileName(), utf8FromPath(chosen));
}

// ---------------------------------------------------------------------------
// Files dropped from Explorer: a DROPFILES block as the shell builds it.

HGLOBAL dropBlock(const std::vector<fs::path>& files) {
    std::wstring names;
    for (const auto& f : files) names += f.wstring() + L'\0';
    names += L'\0';
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    return block;
}

TEST_F(Window, TakesTheFirstDroppedAviFile) {
    fixture("notes.txt", Bytes{'x'});
    fixture("b.avi", video(1, 25, 250));
    fixture("C.AVI", video(1, 25, 500));
    fs::create_directory(dir_ / "folder.avi");
    struct {
        std::vector<const char*> dropped;
        const char* taken;  // "" : the name stays
    } cases[] = {
        {{"notes.txt", "b.avi"}, "b.avi"},
        {{"C.AVI"}, "C.AVI"},
        {{"folder.avi"}, ""},
        {{"notes.txt"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.front());
        name(dir_ / "before.avi");
        std::vector<fs::path> files;
        for (const char* f : c.dropped) files.push_back(dir_ / f);
        SendMessageW(form_->handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(dropBlock(files)), 0);
        pump(*form_);
        const fs::path expected = *c.taken ? dir_ / c.taken : dir_ / "before.avi";
        EXPECT_EQ(form_->fileName(), utf8FromPath(expected));
    }
    EXPECT_EQ(form_->text(form_->Label2), "未知") << "before.avi does not exist";
    EXPECT_EQ(win::droppedAviFile({}), L"");
}

TEST(WindowStartup, NamesTheFirstAviFileOnTheCommandLine) {
    EXPECT_EQ(win::startupFile({L"tolvane.exe"}), L"");
    EXPECT_EQ(win::startupFile({L"tolvane.exe", L"C:\\v\\a.txt", L"C:\\v\\b.AVI"}), L"C:\\v\\b.AVI");
    EXPECT_EQ(win::startupFile({L"tolvane.exe", L"C:\\v\\a.txt"}), L"C:\\v\\a.txt");
    const std::wstring relative = win::startupFile({L"tolvane.exe", L"clip.avi"});
    EXPECT_EQ(fs::path(relative), fs::current_path() / L"clip.avi") << "made absolute";
}

// ---------------------------------------------------------------------------
// The log.

TEST_F(Window, TheLogKeepsThousandsOfLinesInOrderAndShowsTheLast) {
    for (int i = 0; i < 3000; ++i) {
        form_->log("第" + std::to_string(i) + "行");
        // As a run pumps between chunks.
        if (i % 7 == 0) form_->pumpEvents();
    }
    const auto all = log();
    ASSERT_EQ(all.size(), 3000u);
    for (int i : {0, 1, 1499, 2999})
        EXPECT_EQ(all[static_cast<std::size_t>(i)], "第" + std::to_string(i) + "行");
    const auto first = SendMessageW(form_->FlatMemo1, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first, 2900) << "scrolled to the newest line";
    // Read-only: typing into it changes nothing.
    SendMessageW(form_->FlatMemo1, WM_CHAR, L'x', 0);
    EXPECT_EQ(log().size(), 3000u);
}

// ---------------------------------------------------------------------------
// A recording whose header is lost: "未知" with the tooltip that says so and
// 修复 on; 修复 asks for the reference, then for the new file's name, and
// rebuilds into it.

// A recording of a video and an audio stream, `pairs` pairs of chunks.
AviBuilder recording(int pairs) { return interleavedRecording(pairs); }

// Its movie data behind 4 KiB of zeros, as a zeroed first sector leaves it.
Bytes headerLost(int pairs) { return movieDataBehind(Bytes(4096, 0), pairs); }

TEST_F(Window, LostHeaderIsRebuiltFromAReference) {
    const Bytes damaged = headerLost(12);
    const fs::path file = fixture("MOV0042.avi", damaged);
    const fs::path reference = fixture("good.avi", recording(3).withIndex().build());
    const fs::path output = dir_.path() / "MOV0042_fixed.avi";
    name(file);
    EXPECT_EQ(form_->text(form_->Label2), texts::kUnknown);
    EXPECT_EQ(form_->tooltipOf(form_->Label2), texts::kWhyHeaderLost);
    EXPECT_TRUE(enabled(form_->rebuild));

    std::vector<std::string> asked;
    form_->chooseReference = [&](const std::wstring& start) -> std::optional<std::wstring> {
        asked.push_back("reference in " + utf8FromPath(fs::path(start)));
        return reference.wstring();
    };
    form_->chooseOutput = [&](const std::wstring& suggested) -> std::optional<std::wstring> {
        asked.push_back("save as " + utf8FromPath(fs::path(suggested)));
        return output.wstring();
    };
    click(form_->rebuild);

    EXPECT_EQ(asked, (std::vector<std::string>{"reference in " + utf8FromPath(dir_.path()),
                                               "save as " + utf8FromPath(output)}));
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), texts::fill(texts::kRunFile, {utf8FromPath(file)}));
    EXPECT_TRUE(has(lines, texts::fill(texts::kReferenceUsed, {utf8FromPath(reference)}).c_str()));
    EXPECT_TRUE(has(lines, texts::fill(texts::kToNewFile, {utf8FromPath(output)}).c_str()));
    EXPECT_EQ(lines.back(), texts::kCompleted);
    EXPECT_EQ(readFile(file), damaged);
    const Bytes rebuilt = readFile(output);
    ASSERT_GE(rebuilt.size(), 12u);
    EXPECT_EQ(std::string(rebuilt.begin() + 8, rebuilt.begin() + 12), "AVI ");
    EXPECT_EQ(form_->fileName(), utf8FromPath(file));
    EXPECT_TRUE(enabled(form_->rebuild));
    EXPECT_FALSE(enabled(form_->stopbutton));
}

// A cancel in either dialog: no run, no log, no new file; a cancelled
// reference asks for no name. A reference that does not fit (video alone,
// for a recording with sound) is refused in the log, and no new file is made.
TEST_F(Window, LostHeaderCancelledOrRefused) {
    const Bytes damaged = headerLost(12);
    const fs::path file = fixture("cut.avi", damaged);
    const fs::path reference = fixture("good.avi", recording(3).withIndex().build());
    AviBuilder silent;
    silent.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    silent.chunk("00dc", 60).withIndex();
    const fs::path wrong = fixture("silent.avi", silent.build());
    const fs::path output = dir_.path() / "cut_fixed.avi";
    name(file);
    struct Case {
        const char* what;
        std::optional<fs::path> reference;
        bool saved;
    };
    const Case cases[] = {{"reference cancelled", std::nullopt, false},
                          {"save cancelled", reference, false},
                          {"wrong reference", wrong, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendMessageW(form_->FlatMemo1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
        int saveAsked = 0;
        form_->chooseReference = [&](const std::wstring&) -> std::optional<std::wstring> {
            if (!c.reference) return std::nullopt;
            return c.reference->wstring();
        };
        form_->chooseOutput = [&](const std::wstring&) -> std::optional<std::wstring> {
            ++saveAsked;
            if (!c.saved) return std::nullopt;
            return output.wstring();
        };
        click(form_->rebuild);
        EXPECT_EQ(saveAsked, c.reference ? 1 : 0);
        const auto lines = log();
        if (c.saved) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind(texts::fill(texts::kReferenceMismatch, {std::string()}), 0), 0u)
                << lines.back();
        } else {
            EXPECT_TRUE(lines.empty() || (lines.size() == 1 && lines[0].empty()));
        }
        EXPECT_FALSE(fs::exists(output));
        EXPECT_EQ(readFile(file), damaged);
        EXPECT_TRUE(enabled(form_->rebuild));
        EXPECT_FALSE(enabled(form_->stopbutton));
    }
}

// 停止 is live while the rebuild looks for the movie data and copies it: a
// click posted before 修复 waits for the run's first pump, and the run ends
// with the user's stop and no new file.
TEST_F(Window, LostHeaderRebuildCanBeStopped) {
    const Bytes damaged = headerLost(12);
    const fs::path file = fixture("cut.avi", damaged);
    const fs::path reference = fixture("good.avi", recording(3).withIndex().build());
    const fs::path output = dir_.path() / "cut_fixed.avi";
    name(file);
    form_->chooseReference = [&](const std::wstring&) -> std::optional<std::wstring> {
        return reference.wstring();
    };
    form_->chooseOutput = [&](const std::wstring&) -> std::optional<std::wstring> { return output.wstring(); };
    PostMessageW(form_->stopbutton, BM_CLICK, 0, 0);
    SendMessageW(form_->rebuild, BM_CLICK, 0, 0);
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), texts::kUserStopped) << form_->logText();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(readFile(file), damaged);
    EXPECT_TRUE(enabled(form_->rebuild));
    EXPECT_FALSE(enabled(form_->stopbutton));
}

}  // namespace
}  // namespace tolvane::test
