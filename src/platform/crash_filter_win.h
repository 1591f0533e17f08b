#pragma once
// The crash filter itself, so that a test can call it without a crash.
#include <windows.h>

namespace qx::platform {
LONG WINAPI crash_dump_filter(EXCEPTION_POINTERS* exception);
}
