// The Windows headers, included the one way the backend needs them.
#pragma once

// The Windows headers, without the macros that would rename the
// FileSystem's DeleteFile, ReplaceFile and CreateDirectory to their W
// functions.

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#undef DeleteFile
#undef ReplaceFile
#undef CreateDirectory
