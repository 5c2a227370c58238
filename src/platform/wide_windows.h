// Text helpers of the Windows implementation files: the seams take UTF-8
// paths and texts, the wide-character API wants UTF-16, and failures are
// described in the system's words.  Internal to src/platform.
#ifndef QUORVANE_PLATFORM_WIDE_WINDOWS_H_
#define QUORVANE_PLATFORM_WIDE_WINDOWS_H_

#include <windows.h>

#include <string>

namespace norv {
namespace platform {

inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                        static_cast<int>(utf8.size()), &wide[0], n);
  }
  return wide;
}

// `utf8` as a name for the file functions: in UTF-16, and, when its
// absolute form is too long for the classic limit (MAX_PATH, less the 12
// characters a directory must leave for its entries), that form with the
// "\\?\" prefix, which lifts the limit.
inline std::wstring FileName(const std::string& utf8) {
  const std::wstring wide = Wide(utf8);
  if (wide.empty() || wide.compare(0, 4, L"\\\\?\\") == 0 ||
      wide.compare(0, 4, L"\\\\.\\") == 0) {
    return wide;
  }
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
  if (written == 0 || written >= n || written < MAX_PATH - 12) return wide;
  full.resize(written);
  if (full.compare(0, 2, L"\\\\") == 0) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

inline std::string Narrow(const wchar_t* wide, int length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide, length, &utf8[0], n, nullptr,
                        nullptr);
  }
  return utf8;
}

// The system's description of `error` (a GetLastError code), in UTF-8
// without the trailing period and line end.
inline std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Narrow(text, static_cast<int>(n))
                              : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

}  // namespace platform
}  // namespace norv

#endif  // QUORVANE_PLATFORM_WIDE_WINDOWS_H_
