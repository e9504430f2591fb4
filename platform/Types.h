#pragma once
// The Windows names the rest of the program is written against. Text is
// always 8-bit Windows-1251 held in std::string.
#include <cstdint>
#include <string>
#include <vector>

using CString = std::string;
using CStringArray = std::vector<CString>;
using LPCTSTR = const char*;
using BOOL = int;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr UINT WM_USER = 0x0400;
