// The main window on Windows, in plain Win32 (the "W" functions, UTF-16):
// the same window as the Qt one on Linux (src/app/unit1.*), with the same
// controls under the same names, the same texts and the same behaviour, and
// the front end the inspection and the repair drive through the window
// operations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/window_ops.h"

namespace tolvane::win {

class TForm1 final : public tolvane::WindowOps {
public:
    // Creates the window and its controls, hidden; show() shows it.
    explicit TForm1(HINSTANCE instance);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    void show(int how);
    // The window, or nullptr once it has been closed.
    HWND handle() const { return handle_; }

    // The controls, under the names the rest of the tool knows them by.
    HWND fname = nullptr;
    HWND view = nullptr;
    HWND Panel1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    HWND rebuild = nullptr;
    HWND stopbutton = nullptr;
    HWND jd = nullptr;
    HWND FlatMemo1 = nullptr;
    HWND tooltips = nullptr;

    // Set by the stop button, read by the running repair once per chunk.
    std::uint8_t stopflag = 0;

    // Browse: put the chosen file into the name box, which inspects it.
    void viewClick();
    // A file named on the command line or dropped onto the window: into the
    // name box as if typed. An empty path or the name already there changes
    // nothing.
    void openFile(const std::wstring& path);
    // The name changed: inspect the file it names.
    void fnameChange();
    // Repair the named file in place. Ignored while a repair is running.
    // A recording whose header is lost is rebuilt instead: the user picks
    // a reference recording and a name for the new file (a cancel in
    // either dialog leaves everything as it was); the named file is only
    // read, and stays in the name box.
    void rebuildClick();
    // Ask the running repair to stop at its next chunk.
    void stopbuttonClick();

    bool isRunning() const { return running_; }
    // Past the last chance to stop: 停止 is off during a run.
    bool isWritingBack() const;

    // The keys of the buttons only the mouse can press, taken from the
    // message loop before the controls see them: Enter in the name box
    // repairs (where 修复 can be clicked), Escape stops a running repair,
    // Ctrl+O browses, Tab moves between the name box and the log. True if
    // the message was one of them.
    bool takeKey(const MSG& message);

    // The file dialog; replaceable so that the tests can answer it. Given
    // the folder to start in, returns the chosen file, nullopt on cancel.
    std::function<std::optional<std::wstring>(const std::wstring& startFolder)> chooseFile;
    // The system's dialog: GetOpenFileNameW with one filter, "AVI文件" (*.avi).
    static std::optional<std::wstring> systemFileDialog(HWND owner, const std::wstring& startFolder);
    // The rebuild's dialogs, replaceable as chooseFile is: the reference
    // recording (given the folder to start in), then the new file (given
    // the name to offer); nullopt on cancel.
    std::function<std::optional<std::wstring>(const std::wstring& startFolder)> chooseReference;
    std::function<std::optional<std::wstring>(const std::wstring& suggested)> chooseOutput;
    // The system's: GetOpenFileNameW titled "选择同一设备录制的完好AVI文件作为参考",
    // and GetSaveFileNameW offering `suggested` (".avi" added to a name
    // typed without one).
    static std::optional<std::wstring> systemReferenceDialog(HWND owner, const std::wstring& startFolder);
    static std::optional<std::wstring> systemSaveDialog(HWND owner, const std::wstring& suggested);
    // The name the save dialog offers for the rebuilt `file`: beside it,
    // "<name>_fixed.avi".
    static std::wstring rebuiltName(const std::wstring& file);

    // What the controls hold, in UTF-8 (the log's pending lines first
    // written out).
    std::string fileName() const;
    std::string text(HWND control) const;
    std::string logText();
    std::string tooltipOf(HWND control) const;
    int gaugeValue() const;
    // The name of a control ("fname", "rebuild", ...), as it is stored with it.
    static std::string nameOf(HWND control);
    // The window's dots per inch (96 at 100 %).
    UINT dpi() const { return dpi_; }

    // Where the window goes on a screen whose free area is `available`:
    // `frame` where it is if it fits, otherwise moved inside, its top-left
    // corner first where the area is too small for all of it.
    static POINT placeInside(const RECT& frame, const RECT& available);

    // Writes the log's pending lines into the log control.
    void flushLog();

    // The window operations.
    void showFormat(const std::string& text) override;
    void showFormatReason(const std::string& why) override;
    void showLength(const std::string& text) override;
    void enableRepair(bool enabled) override;
    void enableStop(bool enabled) override;
    void log(const std::string& line) override;
    void progress(std::int64_t value) override;
    void pumpEvents() override;
    bool stopRequested() const override;
    void clearStop() override;

    // Ends the program's message loop when the window is destroyed.
    void quitOnClose() { quitOnClose_ = true; }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    // Places and sizes every control for the window's DPI, with a font of
    // that size.
    void layout();
    void setCaption(HWND label, const std::string& text);
    void close();
    void dropFiles(HDROP drop);
    void keepOnScreen();
    // Runs `action` and shows an exception that escapes it in a message box.
    void guarded(const std::function<void()>& action);

    HINSTANCE instance_;
    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    bool running_ = false;
    bool closePending_ = false;
    bool closeNoted_ = false;
    bool quitOnClose_ = false;
    std::wstring reason_;      // the tooltip of Label2
    std::wstring pendingLog_;  // lines logged, not yet in the log control
    bool flushPosted_ = false;
    ULONGLONG lastPump_ = 0;
    ULONGLONG lastFlush_ = 0;
};

// `tolvane.exe FILE`: the file named on the command line (the program's
// name first): the first argument that names an ".avi" file, else the first
// argument; empty if there is none. As an absolute path.
std::wstring startupFile(const std::vector<std::wstring>& arguments);
// The file a drop brings that the window takes: the first whose name ends
// in ".avi" (any case) and that is no folder; empty if there is none.
std::wstring droppedAviFile(const std::vector<std::wstring>& files);

// The program: the window, `FILE` from the command line, the message loop.
int runProgram(HINSTANCE instance, int show);

}  // namespace tolvane::win
