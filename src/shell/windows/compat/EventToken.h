// What mingw-w64 lacks for WebView2.h and the per-monitor DPI handling of the window shell, in one
// place. WebView2.h includes "EventToken.h" by that name; mingw-w64 ships it as <eventtoken.h>,
// older versions not at all.
#pragma once

#include <windows.h>

#if __has_include(<eventtoken.h>)
#include <eventtoken.h>
#else
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
#endif

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
#ifndef USER_DEFAULT_SCREEN_DPI
#define USER_DEFAULT_SCREEN_DPI 96
#endif
#ifndef DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 ((DPI_AWARENESS_CONTEXT)-4)
#endif
