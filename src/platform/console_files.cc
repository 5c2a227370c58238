// The tools' file questions by name, over the standard library's file
// system operations, which serve every system alike (UTF-8 paths).
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/console.h"
#include "platform/platform.h"

namespace norv {
namespace platform {

namespace {

// u8path takes the bytes as UTF-8 on every system; a path built directly from the string would use
// the ANSI code page on Windows.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::u8path(utf8);
}

}  // namespace

// An empty text is not plain, since unquoted it would vanish from a command line. So "src/a.cc"
// comes back unchanged, while "my file" is quoted for its space.
std::string CommandWord(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) {
    // The cast matters for UTF-8 bytes above 127: isalnum is undefined for a negative char.
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                      std::strchr("/._-+=:,@%", c) != nullptr);
  }
  return plain ? text : QuotedCommandWord(text);
}

PathKind KindOfPath(const std::string& path, std::string* reason) {
  std::error_code ec;
  const std::filesystem::file_status status =
      std::filesystem::status(PathOf(path), ec);
  // An absent path may show in ec or only in the status, so both are tested; other status errors
  // also count as kMissing.
  if (ec || !std::filesystem::exists(status)) {
    *reason = ec ? ec.message()
                 : std::make_error_code(std::errc::no_such_file_or_directory)
                       .message();
    return PathKind::kMissing;
  }
  if (std::filesystem::is_regular_file(status)) return PathKind::kRegularFile;
  if (std::filesystem::is_directory(status)) return PathKind::kDirectory;
  return PathKind::kOther;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // A path that does not exist gives false.
  return std::filesystem::equivalent(PathOf(a), PathOf(b), ec) && !ec;
}

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path canonical =
      std::filesystem::canonical(PathOf(path), ec);
  return ec ? std::string() : canonical.u8string();
}

}  // namespace platform
}  // namespace norv
