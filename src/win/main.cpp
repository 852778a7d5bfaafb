// Tolvane on Windows: repairs AVI files in place. One window; everything
// else happens in its message handlers.
#include <windows.h>

#include "win/form.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    return tolvane::win::runProgram(instance, show);
}
