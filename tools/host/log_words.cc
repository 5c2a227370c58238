#include "log_words.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace norv {

namespace {

const char kOpenPrefix[] = "Failed to open ";
const char kErrorOpen[] = " (error ";
constexpr int kCannotOpen = -2;

// The system's reason why the recording at path cannot be opened for
// reading; "" when it can be opened now or the reason is unknown.  Only a
// regular file is opened to find out: opening a pipe could block.
std::string OpenFailure(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) return ec.message();
  if (std::filesystem::is_directory(st))
    return std::make_error_code(std::errc::is_a_directory).message();
  if (!std::filesystem::is_regular_file(st)) return "";
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file) {
    std::fclose(file);
    return "";
  }
  return errno != 0 ? std::strerror(errno) : "";
}

}  // namespace

std::string ResultCodeWords(int code) {
  switch (code) {
    case -1: return "bad argument or data";
    case -2: return "cannot open";
    case -3: return "cannot position";
    case -4: return "short read";
    case -5: return "short write";
    default: return "";
  }
}

std::string ExplainErrorNumbers(const std::string& line) {
  // The number is the last "(error N)" of the line: a path may hold the
  // same text.
  size_t start = line.rfind(kErrorOpen);
  if (start == std::string::npos) return line;
  size_t digits = start + std::strlen(kErrorOpen);
  size_t end = digits;
  if (end < line.size() && line[end] == '-') end++;
  size_t firstDigit = end;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9' &&
         end - firstDigit < 9)
    end++;
  if (end == firstDigit || end >= line.size() || line[end] != ')')
    return line;
  int code = std::atoi(line.substr(digits, end - digits).c_str());
  std::string words = ResultCodeWords(code);
  if (words.empty()) return line;
  if (code == kCannotOpen && line.compare(0, std::strlen(kOpenPrefix),
                                          kOpenPrefix) == 0) {
    std::string path = line.substr(std::strlen(kOpenPrefix),
                                   start - std::strlen(kOpenPrefix));
    std::string reason = OpenFailure(path);
    if (!reason.empty()) words = reason;
  }
  return line.substr(0, end) + ": " + words + line.substr(end);
}

bool IsErrorOrWarningLogLine(const std::string& line) {
  for (const char* word : {"Failed ", " failed ", "error", "cannot",
                           " asks for more than ",
                           " is not a quorvane recording "}) {
    if (line.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace norv
