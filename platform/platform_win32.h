// The few Win32 types and calls that more than one Windows back-end uses,
// declared here by us (no platform header is included anywhere): handles,
// the standard handles, waiting, and the runtime's exit path. Each back-end
// declares the rest of what it calls in its own file. Only the Windows
// back-ends include this.
#pragma once

#include "kernel/types.h"

#define WIN_API extern "C" __declspec(dllimport)

using win_handle = void*;
using win_bool = int;
using win_dword = unsigned long;  // DWORD: 32 bits on Windows' LLP64
using win_word = unsigned short;
static_assert(sizeof(win_dword) == 4, "DWORD is 32 bits");

// INVALID_HANDLE_VALUE; GetStdHandle also answers null for "no such handle".
inline win_handle win_invalid_handle() { return reinterpret_cast<win_handle>(static_cast<std::intptr_t>(-1)); }
inline bool win_handle_ok(win_handle h) { return h != nullptr && h != win_invalid_handle(); }

inline constexpr win_dword WIN_STD_INPUT_HANDLE = static_cast<win_dword>(-10);
inline constexpr win_dword WIN_STD_OUTPUT_HANDLE = static_cast<win_dword>(-11);
inline constexpr win_dword WIN_STD_ERROR_HANDLE = static_cast<win_dword>(-12);
inline constexpr win_dword WIN_INFINITE = 0xFFFFFFFFu;
inline constexpr win_dword WIN_WAIT_TIMEOUT = 258;

WIN_API win_handle __stdcall GetStdHandle(win_dword which);
WIN_API win_bool __stdcall CloseHandle(win_handle h);
WIN_API win_dword __stdcall GetLastError();
WIN_API void __stdcall Sleep(win_dword ms);
WIN_API win_bool __stdcall GetConsoleMode(win_handle console, win_dword* mode);
