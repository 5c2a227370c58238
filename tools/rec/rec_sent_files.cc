// Finding and reading the files of the record of what was sent
// (rec_sent.h): the folder's sent-*.jsonl in the order they were written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/console.h"
#include "rec_options.h"
#include "rec_sent.h"
#include "rec_tool.h"

namespace norv {

namespace {

// The contract caps a file at 64 MiB; a file four times that is not one.
constexpr uint64_t kSentFileReadLimit = uint64_t{256} << 20;

// "sent-20270103-170211-12.jsonl" sorts as ("sent-20270103-170211", 12);
// any other name as itself with 0.
std::pair<std::string, uint64_t> WrittenOrder(const std::string& name) {
  // Plain name order would put "-12.jsonl" before "-9.jsonl"; splitting off the number puts 9
  // first. The date and time before it have fixed width, so comparing them as text already gives
  // time order.
  const std::string suffix = ".jsonl";
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos || name.size() < suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {name, 0};
  }
  uint64_t n = 0;
  // The suffix holds no dash, so the last dash lies before it and the length cannot go below zero.
  if (!ParseUint(name.substr(dash + 1, name.size() - suffix.size() - dash - 1),
                 kSentFileReadLimit, &n)) {
    return {name, 0};
  }
  return {name.substr(0, dash), n};
}

// The length test asks for at least one character between prefix and suffix, so "sent-.jsonl" is
// refused, and keeps the subtraction below from wrapping on short names.
bool IsSentFileName(const std::string& name) {
  const std::string suffix = ".jsonl";
  return name.size() > 5 + suffix.size() && name.compare(0, 5, "sent-") == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ReadWhole(const std::string& path, std::string* text,
               std::string* error) {
  std::FILE* f = platform::OpenStream(path, "rb");
  if (f == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  char buffer[65536];
  size_t n = 0;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Tested before appending, so *text does not grow past the limit, whatever size the file has
    // or reaches while being read.
    if (text->size() + n > kSentFileReadLimit) {
      *error = path + " is larger than a record's file can be";
      ok = false;
      break;
    }
    text->append(buffer, n);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
  // failed read is not taken for a short file.
  if (ok && std::ferror(f) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    ok = false;
  }
  std::fclose(f);
  return ok;
}

}  // namespace

bool SentFiles(const std::vector<std::string>& paths,
               std::vector<std::string>* files, std::string* error) {
  namespace fs = std::filesystem;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(FsPath(path), ec)) {
      if (!fs::is_regular_file(FsPath(path), ec)) {
        *error = "cannot open " + path + ": no such file or folder";
        return false;
      }
      // A file named directly is taken whatever its name; the name pattern applies to folder
      // contents.
      files->push_back(path);
      continue;
    }
    std::vector<std::string> names;
    // With the error_code forms, a failure to open the folder or step on ends the loop with ec set
    // instead of throwing; the check after the loop reports it.
    for (fs::directory_iterator it(FsPath(path), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = FsText(it->path().filename());
      if (IsSentFileName(name) && it->is_regular_file(ec)) {
        names.push_back(name);
      }
    }
    if (ec) {
      *error = "cannot list " + path + ": " + ec.message();
      return false;
    }
    // Sorting stays within one folder; the folders and files of `paths` keep the order given.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) {
                return WrittenOrder(a) < WrittenOrder(b);
              });
    if (names.empty()) {
      *error = path + " holds no record file (sent-*.jsonl)";
      return false;
    }
    for (const std::string& name : names) {
      files->push_back(JoinPath(path, name));
    }
  }
  return true;
}

bool ReadSentRecord(const std::vector<std::string>& paths, SentRecord* record,
                    std::string* error) {
  std::vector<std::string> files;
  if (!SentFiles(paths, &files, error)) return false;
  // One reader takes all the files, so ranges can find a pass begun in an earlier file. *record is
  // assigned only after every file has been read.
  CSentReader reader;
  std::string text;
  for (const std::string& file : files) {
    if (!ReadWhole(file, &text, error) ||
        !reader.AddText(file, text, error)) {
      return false;
    }
  }
  *record = reader.Finish();
  return true;
}

}  // namespace norv
