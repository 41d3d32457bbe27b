#pragma once
// The Windows version the program's gates ask about. Linux answers a fixed
// 6.2 (build 9200), so every gate takes the modern path, the one the Linux
// layer implements; the kernel's own version says nothing about that.
#include "platform/wintypes.h"

namespace ZUMO::Platform {

struct OsVersion {
    DWORD major = 6;
    DWORD minor = 2;
    DWORD build = 9200;
};

OsVersion GetOsVersion();

// Tests of the older paths put another answer in place; nullptr restores the
// fixed one.
using OsVersionSource = OsVersion (*)();
void SetOsVersionSource(OsVersionSource source);

} // namespace ZUMO::Platform
