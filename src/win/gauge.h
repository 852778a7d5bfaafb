// The progress gauge `jd` as a window class of its own: a bar inside a
// one-pixel border and a two-pixel margin, the part for the value in the
// progress colour and the rest in the background colour, and the value as
// "N %" centred on it, in the background colour over the filled part and in
// the progress colour over the rest.
#pragma once

#include <windows.h>

namespace tolvane::win {

// Registers the class (once per process); returns its name.
const wchar_t* gaugeClass(HINSTANCE instance);

// Messages the gauge takes. kGaugeSetValue redraws at once when the value
// changes: the repair moves the gauge from inside a long handler.
inline constexpr UINT kGaugeSetValue = WM_APP + 1;  // wParam: 0..100 (clamped)
inline constexpr UINT kGaugeGetValue = WM_APP + 2;  // returns the value

// How much of a bar `width` pixels wide the value fills (truncated, so the
// bar is full only at 100).
int gaugeFilled(int width, int value);

}  // namespace tolvane::win
