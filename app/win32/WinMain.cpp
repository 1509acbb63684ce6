// Entry of the Windows program. It reads no arguments: everything it needs
// comes from the program's own location and the base beside it.
#include <windows.h>

#include "app/win32/Application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return o2t::RunApplication(); }
