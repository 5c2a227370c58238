#include "support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace norv {
namespace test {

std::string MakeTempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return std::string();
  // The clock is mixed in so that seeds still differ where random_device repeats its values.
  std::mt19937_64 random(std::random_device{}() ^
                         static_cast<uint64_t>(std::chrono::steady_clock::now()
                                                   .time_since_epoch()
                                                   .count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx",
                  static_cast<unsigned long long>(random()));
    const fs::path dir = base / (prefix + suffix);
    // A name already taken gives false without an error, and the next attempt draws another.
    if (fs::create_directory(dir, error)) return dir.generic_string();
  }
  return std::string();
}

namespace {

// Removes `path` and everything under it, as far as the system lets it,
// visiting each entry once: the library's remove_all can go round forever
// under Wine on a file whose deletion stays pending.
void RemoveTree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(path, ignored))) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ignored), end;
         !ignored && it != end; it.increment(ignored)) {
      entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) RemoveTree(entry);
  }
  fs::remove(path, ignored);
}

}  // namespace

void RemoveTempDir(const std::string& dir) {
  if (!dir.empty()) RemoveTree(dir);
}

TempDir::TempDir(const std::string& prefix) : path(MakeTempDir(prefix)) {}

TempDir::~TempDir() {
  // A current directory cannot be removed on every system: leave it first.
  if (!previous_.empty()) {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  RemoveTempDir(path);
}

bool TempDir::Enter() {
  if (path.empty()) return false;
  std::error_code error;
  const std::string previous = std::filesystem::current_path(error).string();
  if (error) return false;
  std::filesystem::current_path(path, error);
  if (error) return false;
  // Kept from the first successful Enter only: a second one would record this directory itself,
  // and the destructor would not leave it.
  if (previous_.empty()) previous_ = previous;
  return true;
}

}  // namespace test
}  // namespace norv
