/*
 * Gives fuzz targets a scratch directory, file helpers and the split of one input into a
 * recording's data and index. One directory serves the whole process: the first request makes it
 * and registers its removal at exit, and a CScratchWorkingDirectory object makes it current for
 * its lifetime. KeepArtifactsInStartingDirectory must run before such an object exists, because it
 * takes the directory current at that moment. Failures end in Broken, which does not return.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

namespace norv {
namespace test {

namespace {

// ScratchDirectory creates this string before it registers the exit handler, so the string is
// destroyed only after the handler has used it.
std::string& ScratchPath() {
  static std::string path;
  return path;
}

void RemoveScratchDirectory() { RemoveTempDir(ScratchPath()); }

uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

}  // namespace

// The prefix counts only on the first call; later calls return the same directory.
const std::string& ScratchDirectory(const char* prefix) {
  std::string& path = ScratchPath();
  if (!path.empty()) return path;
  const std::string made = MakeTempDir(std::string(prefix) + "-");
  if (made.empty()) Broken("cannot make a scratch directory");
  path = std::filesystem::absolute(made).string();
  std::atexit(RemoveScratchDirectory);
  return path;
}

CScratchWorkingDirectory::CScratchWorkingDirectory(const char* prefix) {
  std::error_code error;
  previous_ = std::filesystem::current_path(error).string();
  if (error) Broken("no current directory");
  std::filesystem::current_path(ScratchDirectory(prefix), error);
  if (error) Broken("cannot enter the scratch directory");
}

CScratchWorkingDirectory::~CScratchWorkingDirectory() {
  std::error_code error;
  std::filesystem::current_path(previous_, error);
  if (error) Broken("cannot return from the scratch directory");
}

void KeepArtifactsInStartingDirectory(int* argc, char*** argv) {
  static const char kFlag[] = "-artifact_prefix=";
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], kFlag, sizeof(kFlag) - 1) == 0) return;
  }
  std::error_code error;
  // Static, like the array below, because the caller's argv points into both after the return.
  static std::string flag =
      kFlag + std::filesystem::current_path(error).string() + "/";
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(&flag[0]);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
}

void WriteWholeFile(const std::string& path, const uint8_t* data,
                    size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Broken("cannot create a scratch file");
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  // Closing comes first in the test, so the file is closed even after a failed write, and errors
  // in flushing are noticed.
  if (std::fclose(file) != 0 || !written) Broken("cannot write a scratch file");
}

void RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    Broken("cannot remove a scratch file");
  }
}

// A little-endian length comes first, then data, then index. A length of 100 with 10 bytes left
// gives 10 bytes of data and an empty index. The result points into `bytes`, which must outlive
// it.
RecordingInput SplitRecordingInput(const uint8_t* bytes, size_t size) {
  RecordingInput input;
  if (size < kRecordingLengthPrefix) {
    input.data = bytes;
    input.dataSize = size;
    input.index = bytes + size;
    return input;
  }
  const size_t rest = size - kRecordingLengthPrefix;
  const size_t claimed = GetU32(bytes);
  input.data = bytes + kRecordingLengthPrefix;
  input.dataSize = claimed < rest ? claimed : rest;
  input.index = input.data + input.dataSize;
  input.indexSize = rest - input.dataSize;
  return input;
}

std::vector<uint8_t> JoinRecordingInput(const std::vector<uint8_t>& data,
                                        const std::vector<uint8_t>& index) {
  std::vector<uint8_t> bytes;
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (size_t i = 0; i < kRecordingLengthPrefix; ++i) {
    bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.insert(bytes.end(), index.begin(), index.end());
  return bytes;
}

void WriteRecording(const std::string& path, const RecordingInput& input,
                    bool withIndex) {
  WriteWholeFile(path, input.data, input.dataSize);
  if (withIndex) {
    WriteWholeFile(path + "i", input.index, input.indexSize);
  } else {
    // An index left by an earlier input would otherwise be paired with this data.
    RemoveFile(path + "i");
  }
}

// abort skips exit handlers, so the scratch directory stays behind.
void Broken(const char* what) {
  std::fprintf(stderr, "fuzz target: property broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace test
}  // namespace norv
