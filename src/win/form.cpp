#include "win/form.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "avi/file.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/texts.h"
#include "core/version.h"
#include "inspect/inspect.h"
#include "rebuild/rebuild.h"
#include "repair/repair.h"
#include "win/gauge.h"

namespace tolvane::win {

namespace {

// Where the window opens (its client area), where the screen has room.
constexpr POINT kPlace = {361, 235};
constexpr SIZE kClient = {248, 251};
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr ULONGLONG kPumpIntervalMs = 5;
// The log is written out at most this often during a run: appending to an
// edit control costs more the longer its text, line by line it would slow
// a scan that logs thousands of damaged spots.
constexpr ULONGLONG kLogIntervalMs = 100;
constexpr const wchar_t* kWindowClass = L"TForm1";
constexpr const wchar_t* kNameProperty = L"TolvaneControlName";

enum ControlId : int { kFname = 100, kView, kRebuild, kStop, kMemo };
// Posted once lines wait to be written into the log.
constexpr UINT kFlushLog = WM_APP + 10;

std::wstring wide(const std::string& utf8) { return pathFromUtf8(utf8).wstring(); }
std::string utf8(const std::wstring& text) { return utf8FromPath(std::filesystem::path(text)); }

// The file dialogs' one filter, "name\0pattern\0", ended by the string's
// own terminating zero; the name in the language chosen.
std::wstring aviFilter() {
    std::wstring filter = wide(texts::kAviFile);
    filter.push_back(L'\0');
    filter += L"*.avi";
    filter.push_back(L'\0');
    return filter;
}

std::wstring windowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool namesAviFile(const std::wstring& path) {
    if (path.size() < 4) return false;
    std::wstring ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = static_cast<wchar_t>(towlower(c));
    if (ext != L".avi") return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder a dialog starts in for the named file: its folder where it
// names one that exists, else nothing (the system's choice).
std::wstring folderOf(const std::wstring& name) {
    if (name.empty()) return {};
    std::error_code ec;
    const std::filesystem::path path(name);
    const auto parent = std::filesystem::absolute(path, ec).parent_path();
    if (ec || !std::filesystem::is_directory(parent, ec)) return {};
    return parent.wstring();
}

// The control layout at 96 dots per inch: left, top, width, height; the
// labels size themselves to their caption.
struct Place {
    HWND TForm1::*control;
    int left, top, width, height;
};

const Place kPlaces[] = {
    {&TForm1::fname, 3, 9, 205, 19},        {&TForm1::view, 213, 9, 25, 19},
    {&TForm1::Panel1, 3, 33, 241, 67},      {&TForm1::rebuild, 7, 105, 52, 25},
    {&TForm1::stopbutton, 67, 105, 52, 25}, {&TForm1::jd, 3, 132, 244, 25},
    {&TForm1::FlatMemo1, 3, 159, 244, 89},
};
// Inside Panel1.
const Place kLabelPlaces[] = {
    {&TForm1::Label1, 12, 9, 0, 0},
    {&TForm1::Label2, 69, 9, 0, 0},
    {&TForm1::Label3, 12, 24, 0, 0},
    {&TForm1::Label4, 42, 24, 0, 0},
};

// The folder glyph of 📁: an open yellow folder, grey when disabled.
void drawFolder(const DRAWITEMSTRUCT& item, UINT dpi) {
    HDC dc = item.hDC;
    const RECT r = item.rcItem;
    const bool enabled = !(item.itemState & ODS_DISABLED);
    const bool pressed = item.itemState & ODS_SELECTED;
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, const_cast<RECT*>(&r), pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    const int unit = std::max(1, MulDiv(1, static_cast<int>(dpi), 96));
    const int w = 14 * unit, h = 11 * unit;
    const int x = r.left + (r.right - r.left - w) / 2 + (pressed ? unit : 0);
    const int y = r.top + (r.bottom - r.top - h) / 2 + (pressed ? unit : 0);
    const COLORREF body = enabled ? RGB(240, 200, 64) : RGB(192, 192, 192);
    const COLORREF front = enabled ? RGB(255, 224, 112) : RGB(216, 216, 216);
    const COLORREF edge = enabled ? RGB(160, 120, 16) : RGB(128, 128, 128);
    HPEN pen = CreatePen(PS_SOLID, unit, edge);
    HBRUSH back = CreateSolidBrush(body), top = CreateSolidBrush(front);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, back);
    // The back with its tab, then the open front leaning forward.
    const POINT tab[] = {{x, y + 2 * unit},  {x + 5 * unit, y + 2 * unit}, {x + 6 * unit, y},
                         {x + 12 * unit, y}, {x + 12 * unit, y + h},       {x, y + h}};
    Polygon(dc, tab, 6);
    SelectObject(dc, top);
    const POINT lid[] = {
        {x + 3 * unit, y + 4 * unit}, {x + w, y + 4 * unit}, {x + 12 * unit, y + h}, {x, y + h}};
    Polygon(dc, lid, 4);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    DeleteObject(back);
    DeleteObject(top);
}

}  // namespace

std::wstring startupFile(const std::vector<std::wstring>& arguments) {
    if (arguments.size() < 2) return {};
    std::wstring chosen = arguments[1];
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (namesAviFile(arguments[i])) {
            chosen = arguments[i];
            break;
        }
    }
    if (chosen.empty()) return {};
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(chosen), ec);
    return ec ? chosen : absolute.wstring();
}

std::wstring droppedAviFile(const std::vector<std::wstring>& files) {
    for (const auto& f : files)
        if (namesAviFile(f)) return f;
    return {};
}

TForm1::TForm1(HINSTANCE instance) : instance_(instance) {
    static const bool registered = [instance] {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = windowProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    chooseFile = [this](const std::wstring& start) { return systemFileDialog(handle_, start); };
    chooseReference = [this](const std::wstring& start) { return systemReferenceDialog(handle_, start); };
    chooseOutput = [this](const std::wstring& suggested) { return systemSaveDialog(handle_, suggested); };

    const std::wstring title = L"Tolvane " + wide(tolvane::kVersion);
    RECT frame = {kPlace.x, kPlace.y, kPlace.x + kClient.cx, kPlace.y + kClient.cy};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    handle_ =
        CreateWindowExW(WS_EX_ACCEPTFILES, kWindowClass, title.c_str(), kStyle, frame.left, frame.top,
                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    dpi_ = GetDpiForWindow(handle_);
    createControls();
    layout();
    keepOnScreen();
}

TForm1::~TForm1() {
    if (handle_) {
        SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
    if (font_) DeleteObject(font_);
}

void TForm1::show(int how) {
    ShowWindow(handle_, how);
    UpdateWindow(handle_);
    SetFocus(fname);
}

void TForm1::createControls() {
    const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    auto make = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* caption, DWORD style, HWND parent,
                    int id, const char* name) {
        HWND h = CreateWindowExW(exStyle, cls, caption, child | style, 0, 0, 0, 0, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
        SetPropW(h, kNameProperty, const_cast<char*>(name));
        return h;
    };
    // Created in tab order: the name box comes first.
    fname = make(WS_EX_CLIENTEDGE, WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, handle_, kFname, "fname");
    view = make(0, WC_BUTTONW, L"📁", BS_OWNERDRAW, handle_, kView, "view");
    Panel1 = make(0, WC_STATICW, L"", SS_SUNKEN, handle_, 0, "Panel1");
    // The words come from the texts' table, in the language chosen.
    Label1 = make(0, WC_STATICW, wide(texts::kFormatCaption).c_str(), SS_LEFT | SS_NOPREFIX, Panel1, 0, "Label1");
    Label2 = make(0, WC_STATICW, wide(texts::kUnknown).c_str(), SS_LEFT | SS_NOPREFIX | SS_NOTIFY, Panel1, 0,
                  "Label2");
    Label3 = make(0, WC_STATICW, wide(texts::kLengthCaption).c_str(), SS_LEFT | SS_NOPREFIX, Panel1, 0, "Label3");
    Label4 = make(0, WC_STATICW, wide(texts::kZeroLength).c_str(), SS_LEFT | SS_NOPREFIX, Panel1, 0, "Label4");
    rebuild = make(0, WC_BUTTONW, wide(texts::kRepairButton).c_str(), BS_PUSHBUTTON | WS_DISABLED, handle_,
                   kRebuild, "rebuild");
    stopbutton = make(0, WC_BUTTONW, wide(texts::kStopButton).c_str(), BS_PUSHBUTTON | WS_DISABLED, handle_, kStop,
                      "stopbutton");
    jd = make(0, gaugeClass(instance_), L"", 0, handle_, 0, "jd");
    FlatMemo1 = make(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                     WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, handle_, kMemo,
                     "FlatMemo1");
    // The log keeps every line since start-up: no limit to its text.
    SendMessageW(FlatMemo1, EM_SETLIMITTEXT, 0, 0);

    tooltips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, handle_, nullptr, instance_, nullptr);
    // The tooltip control keeps its own copy of each text.
    for (const auto& [control, hint] : {std::pair{view, wide(texts::kBrowseHint)},
                                  std::pair{rebuild, wide(texts::kRepairHint)},
                                  std::pair{stopbutton, wide(texts::kStopHint)}, std::pair{Label2, std::wstring()}}) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = handle_;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = const_cast<wchar_t*>(hint.c_str());
        SendMessageW(tooltips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void TForm1::layout() {
    if (font_) DeleteObject(font_);
    // Chinese needs a font with its glyphs: Microsoft YaHei, Windows' own
    // Chinese interface font since Vista, at the Qt window's 11 pixels.
    font_ = CreateFontW(-MulDiv(12, static_cast<int>(dpi_), 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei");
    auto scale = [this](int v) { return MulDiv(v, static_cast<int>(dpi_), 96); };
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    for (const Place& p : kPlaces) {
        HWND h = this->*p.control;
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        SetWindowPos(h, nullptr, scale(p.left), scale(p.top), scale(p.width), scale(p.height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (const Place& p : kLabelPlaces) {
        HWND h = this->*p.control;
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        SetWindowPos(h, nullptr, scale(p.left), scale(p.top), 0, 0,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
        setCaption(h, utf8(windowText(h)));
    }
    // A value stands at its column, or behind its caption where a
    // translated caption is wider than the Chinese one.
    for (const auto& [caption, value] : {std::pair{Label1, Label2}, std::pair{Label3, Label4}}) {
        RECT words{}, shown{};
        GetWindowRect(caption, &words);
        GetWindowRect(value, &shown);
        MapWindowPoints(HWND_DESKTOP, Panel1, reinterpret_cast<POINT*>(&words), 2);
        MapWindowPoints(HWND_DESKTOP, Panel1, reinterpret_cast<POINT*>(&shown), 2);
        if (words.right >= shown.left)
            SetWindowPos(value, nullptr, words.right + scale(4), shown.top, 0, 0,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    }
    SendMessageW(tooltips, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

void TForm1::keepOnScreen() {
    RECT client = {0, 0, MulDiv(kClient.cx, static_cast<int>(dpi_), 96),
                   MulDiv(kClient.cy, static_cast<int>(dpi_), 96)};
    AdjustWindowRectExForDpi(&client, kStyle, FALSE, 0, dpi_);
    const RECT frame = {kPlace.x + client.left, kPlace.y + client.top, kPlace.x + client.right,
                        kPlace.y + client.bottom};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const POINT centre = {(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2};
    if (!GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const POINT at = placeInside(frame, monitor.rcWork);
    SetWindowPos(handle_, nullptr, at.x, at.y, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

POINT TForm1::placeInside(const RECT& frame, const RECT& available) {
    POINT at = {frame.left, frame.top};
    // Beyond the right or bottom edge: back inside; then the top-left corner
    // inside, so that the title bar can always be reached.
    if (frame.right > available.right) at.x -= frame.right - available.right;
    if (frame.bottom > available.bottom) at.y -= frame.bottom - available.bottom;
    at.x = std::max(at.x, available.left);
    at.y = std::max(at.y, available.top);
    return at;
}

void TForm1::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        MessageBoxW(handle_, wide(e.what()).c_str(), wide(texts::kAppTitle).c_str(), MB_OK | MB_ICONSTOP);
    }
}

void TForm1::viewClick() {
    // A dialog is modal: while it is up, nothing else runs. During a scan
    // that only holds the scan; a write under way must not be held.
    if (isWritingBack()) return;
    const auto chosen = chooseFile(folderOf(windowText(fname)));
    // The name already in the box changes nothing; a new one raises the
    // change, and with it the inspection.
    if (chosen && *chosen != windowText(fname)) SetWindowTextW(fname, chosen->c_str());
}

namespace {

// One AVI file chosen with the system's dialog: an open dialog, or with
// `save` a save dialog; `name` is the name offered in the box, `title` the
// dialog's own (empty: the system's).
struct FileDialog {
    std::wstring folder;
    std::wstring name;
    std::wstring title;
    DWORD flags = 0;
    bool save = false;
};

std::optional<std::wstring> askForFile(HWND owner, const FileDialog& ask) {
    std::wstring file = ask.name;
    file.resize(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    const std::wstring filter = aviFilter();
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = ask.folder.empty() ? nullptr : ask.folder.c_str();
    dialog.lpstrTitle = ask.title.empty() ? nullptr : ask.title.c_str();
    if (ask.save) dialog.lpstrDefExt = L"avi";
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | ask.flags;
    if (!(ask.save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog))) return std::nullopt;
    file.resize(wcslen(file.c_str()));
    return file;
}

}  // namespace

std::optional<std::wstring> TForm1::systemFileDialog(HWND owner, const std::wstring& startFolder) {
    // A typed name of a file that does not exist is taken too; no default
    // extension is added.
    return askForFile(owner, {startFolder, {}, {}, 0, false});
}

std::optional<std::wstring> TForm1::systemReferenceDialog(HWND owner, const std::wstring& startFolder) {
    // The reference is only read: it must exist.
    return askForFile(owner, {startFolder, {}, wide(texts::kChooseReference), OFN_FILEMUSTEXIST, false});
}

std::optional<std::wstring> TForm1::systemSaveDialog(HWND owner, const std::wstring& suggested) {
    const std::filesystem::path offered(suggested);
    // No overwrite prompt: the rebuild never writes over an existing file,
    // and says so in the log.
    return askForFile(owner, {offered.parent_path().wstring(), offered.filename().wstring(),
                              wide(texts::kSaveRebuilt), OFN_PATHMUSTEXIST, true});
}

std::wstring TForm1::rebuiltName(const std::wstring& file) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(file), ec);
    if (ec) path = std::filesystem::path(file);
    const std::string name = texts::fill(texts::kRebuiltName, {utf8FromPath(path.stem())});
    return (path.parent_path() / pathFromUtf8(name)).wstring();
}

void TForm1::openFile(const std::wstring& path) {
    if (!path.empty() && path != windowText(fname)) SetWindowTextW(fname, path.c_str());
}

void TForm1::fnameChange() {
    // Another file: the gauge no longer tells anything about it. (During a
    // run it belongs to the run.)
    if (!running_) progress(0);
    inspect::run(*this, pathFromUtf8(fileName()));
}

void TForm1::rebuildClick() {
    if (running_) return;
    // The labels show the file as it is now: it may have been replaced or
    // removed since its name was typed.
    const std::string name = fileName();
    const std::filesystem::path path = pathFromUtf8(name);
    bool headerLost = false;
    inspect::run(*this, path, nullptr, &headerLost);
    // A recording whose header is lost is rebuilt into a new file; the
    // dialogs come before the run, and a cancel leaves everything as it was.
    std::optional<std::wstring> reference;
    std::optional<std::wstring> output;
    if (headerLost) {
        reference = chooseReference(folderOf(windowText(fname)));
        if (!reference || reference->empty()) return;
        output = chooseOutput(rebuiltName(windowText(fname)));
        if (!output || output->empty()) return;
    }
    running_ = true;
    closeNoted_ = false;
    // Reset even when the run throws, so that the window never refuses all
    // later repairs; a close asked for during the run happens once the click
    // handler is done.
    struct RunScope {
        TForm1& form;
        ~RunScope() {
            form.running_ = false;
            form.flushLog();
            if (form.closePending_ && form.handle_) PostMessageW(form.handle_, WM_CLOSE, 0, 0);
        }
    } scope{*this};
    // The log keeps every run's lines: each run's begin with its file.
    log(texts::fill(texts::kRunFile, {name}));
    if (headerLost) {
        // The buttons as for a repair: the rebuild's copy can be stopped
        // too (the new file is then removed); the repair of the new file
        // that follows sets them itself.
        clearStop();
        enableRepair(false);
        enableStop(true);
        tolvane::rebuild::run(*this, path, std::filesystem::path(*reference), std::filesystem::path(*output));
        enableStop(false);
    } else {
        repair::run(*this, path);
    }
    // The user may have named another file during the run: the repair button
    // is for that one, which can be tried if it is there. After a rebuild it
    // is for the damaged file, which stays named.
    if (fileName() != name || headerLost) {
        const auto named = avi::FileSystem::real().statusOf(pathFromUtf8(fileName()));
        enableRepair(named && named->regular);
    }
}

void TForm1::stopbuttonClick() { stopflag = 1; }

bool TForm1::isWritingBack() const { return running_ && !IsWindowEnabled(stopbutton); }

std::string TForm1::fileName() const { return utf8(windowText(fname)); }

std::string TForm1::text(HWND control) const { return utf8(windowText(control)); }

std::string TForm1::logText() {
    flushLog();
    return text(FlatMemo1);
}

std::string TForm1::tooltipOf(HWND control) const {
    wchar_t buffer[512] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = handle_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = buffer;
    SendMessageW(tooltips, TTM_GETTEXTW, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(&tool));
    return utf8(buffer);
}

int TForm1::gaugeValue() const { return static_cast<int>(SendMessageW(jd, kGaugeGetValue, 0, 0)); }

std::string TForm1::nameOf(HWND control) {
    const auto* name = static_cast<const char*>(GetPropW(control, kNameProperty));
    return name ? name : "";
}

void TForm1::setCaption(HWND label, const std::string& caption) {
    const std::wstring text = wide(caption);
    SetWindowTextW(label, text.c_str());
    // The labels size themselves to their caption.
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, font_);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, size.cx + 1, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(Panel1, nullptr, TRUE);
}

void TForm1::showFormat(const std::string& caption) { setCaption(Label2, caption); }

void TForm1::showFormatReason(const std::string& why) {
    reason_ = wide(why);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = handle_;
    tool.uId = reinterpret_cast<UINT_PTR>(Label2);
    tool.lpszText = reason_.data();
    SendMessageW(tooltips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::showLength(const std::string& caption) { setCaption(Label4, caption); }

void TForm1::enableRepair(bool enabled) { EnableWindow(rebuild, enabled); }

void TForm1::enableStop(bool enabled) {
    if (enabled == (IsWindowEnabled(stopbutton) != FALSE)) return;
    EnableWindow(stopbutton, enabled);
    // The next pump runs at once: the user sees the change, and a run that
    // turns 停止 off to write the file has the events seen that came before.
    lastPump_ = 0;
}

void TForm1::log(const std::string& line) {
    pendingLog_ += wide(line);
    pendingLog_ += L"\r\n";
    // Written out in batches: by the message loop once the handler that
    // logged returns, and during a run by the pump every so often.
    if (!flushPosted_ && handle_) flushPosted_ = PostMessageW(handle_, kFlushLog, 0, 0) != FALSE;
}

void TForm1::flushLog() {
    lastFlush_ = GetTickCount64();
    if (pendingLog_.empty()) return;
    // A line break before the new lines, none behind the last: the memo
    // ends on its newest line, as a line-by-line append leaves it.
    std::wstring add;
    add.swap(pendingLog_);
    add.resize(add.size() - 2);
    const int length = GetWindowTextLengthW(FlatMemo1);
    if (length > 0) add.insert(0, L"\r\n");
    SendMessageW(FlatMemo1, EM_SETSEL, length, length);
    SendMessageW(FlatMemo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
    SendMessageW(FlatMemo1, EM_SCROLLCARET, 0, 0);
}

void TForm1::progress(std::int64_t value) {
    SendMessageW(jd, kGaugeSetValue, static_cast<WPARAM>(std::clamp<std::int64_t>(value, 0, 100)), 0);
}

// The repair asks once per chunk, which on a file of small chunks is
// hundreds of thousands of times a second; a few milliseconds between
// passes keeps the window responsive at no visible cost.
void TForm1::pumpEvents() {
    const ULONGLONG now = GetTickCount64();
    if (lastPump_ != 0 && now - lastPump_ < kPumpIntervalMs) return;
    if (now - lastFlush_ >= kLogIntervalMs) flushLog();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // For the program's own loop, once the run has returned.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (takeKey(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    lastPump_ = GetTickCount64();
}

bool TForm1::stopRequested() const { return stopflag != 0; }

void TForm1::clearStop() { stopflag = 0; }

bool TForm1::takeKey(const MSG& message) {
    if (message.message != WM_KEYDOWN || !handle_) return false;
    if (message.hwnd != handle_ && !IsChild(handle_, message.hwnd)) return false;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0,
               alt = GetKeyState(VK_MENU) < 0;
    switch (message.wParam) {
        case VK_RETURN:
            if (message.hwnd != fname) return false;
            if (IsWindowEnabled(rebuild)) guarded([this] { rebuildClick(); });
            return true;
        case VK_ESCAPE:
            if (ctrl || shift || alt) return false;
            if (running_ && IsWindowEnabled(stopbutton)) stopbuttonClick();
            return true;
        case 'O':
            if (!ctrl || shift || alt) return false;
            viewClick();
            return true;
        case VK_TAB:
            // The flat buttons, which only the mouse presses, take no focus.
            if (ctrl || alt) return false;
            SetFocus(GetFocus() == fname ? FlatMemo1 : fname);
            return true;
        default:
            return false;
    }
}

void TForm1::close() {
    if (running_) {
        // The run owns the open file: the window closes once it has ended.
        closePending_ = true;
        if (!isWritingBack()) {
            // Before the write a close is a stop: the file stays as it was.
            stopbuttonClick();
        } else if (!closeNoted_) {
            // A write is never cut off half way; the user sees that the
            // close was heard and waits for the write to end.
            closeNoted_ = true;
            log(texts::kCloseAfterWrite);
        }
        return;
    }
    closePending_ = false;
    DestroyWindow(handle_);
}

void TForm1::dropFiles(HDROP drop) {
    std::vector<std::wstring> files;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
        files.push_back(name);
    }
    DragFinish(drop);
    openFile(droppedAviFile(files));
}

LRESULT CALLBACK TForm1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->handle_ = window;
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form) return DefWindowProcW(window, message, wParam, lParam);
    return form->onMessage(message, wParam, lParam);
}

LRESULT TForm1::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == kFname && code == EN_CHANGE) guarded([this] { fnameChange(); });
            // A click reaches a button only while it is enabled.
            if (id == kView && code == BN_CLICKED) guarded([this] { viewClick(); });
            if (id == kRebuild && code == BN_CLICKED && IsWindowEnabled(rebuild))
                guarded([this] { rebuildClick(); });
            if (id == kStop && code == BN_CLICKED && IsWindowEnabled(stopbutton)) stopbuttonClick();
            // A clicked button hands the focus back to the name box.
            if ((id == kView || id == kRebuild || id == kStop) && code == BN_CLICKED && GetFocus() != fname)
                SetFocus(fname);
            return 0;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->hwndItem == view) {
                drawFolder(*item, dpi_);
                return TRUE;
            }
            break;
        }
        case WM_CTLCOLORSTATIC:
            // The labels and the read-only log on the window's face colour.
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_DROPFILES:
            dropFiles(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wParam);
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(handle_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            layout();
            return 0;
        }
        case kFlushLog:
            flushPosted_ = false;
            flushLog();
            return 0;
        case WM_CLOSE:
            close();
            return 0;
        case WM_QUERYENDSESSION:
            // A logoff or shutdown during a run acts as a close: a scan
            // stops, a write runs to its end; the session waits for the run
            // (the system names the window as the one holding it up).
            if (!running_) return TRUE;
            close();
            return FALSE;
        case WM_DESTROY:
            handle_ = nullptr;
            if (quitOnClose_) PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(handle_, message, wParam, lParam);
}

int runProgram(HINSTANCE instance, int show) {
    // The user's language (the UI language, or TOLVANE_LANG) for every text.
    texts::setLanguage(chosenLanguage());
    TForm1 form(instance);
    form.quitOnClose();
    form.show(show);
    // `tolvane.exe FILE`: the name goes into the box from the message loop,
    // as a typed one would, so the inspection runs as an event handler.
    int count = 0;
    std::vector<std::wstring> arguments;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        arguments.assign(argv, argv + count);
        LocalFree(argv);
    }
    const std::wstring file = startupFile(arguments);
    MSG message;
    if (!file.empty()) form.openFile(file);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.takeKey(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace tolvane::win
