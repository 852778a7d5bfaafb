#include "win/gauge.h"

#include <algorithm>
#include <string>

namespace tolvane::win {

namespace {

constexpr const wchar_t* kFontProperty = L"TolvaneGaugeFont";

// The colours as Windows packs them: 0x00BBGGRR.
constexpr COLORREF kProgress = 10053171;    // red 51, green 102, blue 153
constexpr COLORREF kBackground = 14739951;  // red 239, green 233, blue 224
constexpr COLORREF kBorder = RGB(0, 0, 0);

void fill(HDC dc, const RECT& r, COLORREF colour) {
    SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

void paint(HWND window, HDC dc) {
    RECT all;
    GetClientRect(window, &all);
    const int value = static_cast<int>(GetWindowLongPtrW(window, GWLP_USERDATA));
    fill(dc, all, kBorder);
    RECT inside = {all.left + 1, all.top + 1, all.right - 1, all.bottom - 1};
    fill(dc, inside, kBackground);
    const RECT bar = {all.left + 3, all.top + 3, all.right - 3, all.bottom - 3};
    const int filled = gaugeFilled(bar.right - bar.left, value);
    const RECT done = {bar.left, bar.top, bar.left + filled, bar.bottom};
    const RECT rest = {bar.left + filled, bar.top, bar.right, bar.bottom};
    fill(dc, done, kProgress);

    const std::wstring text = std::to_wstring(value) + L" %";
    const auto font = static_cast<HFONT>(GetPropW(window, kFontProperty));
    const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    // Two passes, each clipped to its part, so that the text reads on both.
    for (const auto& [part, colour] : {std::pair{done, kBackground}, std::pair{rest, kProgress}}) {
        if (part.right <= part.left) continue;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
        SetTextColor(dc, colour);
        RECT box = bar;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        RestoreDC(dc, saved);
    }
    if (old) SelectObject(dc, old);
}

LRESULT CALLBACK gaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kGaugeSetValue: {
            const int value = std::clamp(static_cast<int>(static_cast<INT_PTR>(wParam)), 0, 100);
            if (value == static_cast<int>(GetWindowLongPtrW(window, GWLP_USERDATA))) return 0;
            SetWindowLongPtrW(window, GWLP_USERDATA, value);
            InvalidateRect(window, nullptr, FALSE);
            UpdateWindow(window);
            return 0;
        }
        case kGaugeGetValue:
            return GetWindowLongPtrW(window, GWLP_USERDATA);
        // The text's font, as a control keeps it: set by the window, not owned.
        case WM_SETFONT:
            SetPropW(window, kFontProperty, reinterpret_cast<HANDLE>(wParam));
            if (LOWORD(lParam)) InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(GetPropW(window, kFontProperty));
        case WM_NCDESTROY:
            RemovePropW(window, kFontProperty);
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_ERASEBKGND:
            return 1;  // every pixel is painted by WM_PAINT
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            paint(window, dc);
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int gaugeFilled(int width, int value) { return std::max(0, width) * std::clamp(value, 0, 100) / 100; }

const wchar_t* gaugeClass(HINSTANCE instance) {
    static const wchar_t* const name = L"TEncartaGauge";
    static const bool registered = [instance] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = gaugeProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = name;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    return name;
}

}  // namespace tolvane::win
