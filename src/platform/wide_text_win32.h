// UTF-8 names to and from the UTF-16 that Windows' wide calls take.
#pragma once

#include <string>
#include <windows.h>

namespace diagpipe {

inline std::wstring widen(const std::string& s) {
    // Called first with no buffer, this returns how many UTF-16 units the string needs; since the
    // length is given, no NUL is counted, and an empty string gives 0 and an empty result.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), wide.data(), n);
    return wide;
}

inline std::string narrow(const wchar_t* wide, int length) {
    // The same two-pass sizing as widen, in the other direction: the first call only counts UTF-8
    // bytes.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, wide, length, s.data(), n, nullptr, nullptr);
    return s;
}

} // namespace diagpipe
