/*
 * Loads the plug-in library, copies its entry points into a table indexed by the abi constants,
 * and makes each call by filling a zeroed request block and reading any answer from a second one.
 * Open must succeed first, because the other methods call through the table without checking it.
 * The blocks live on the caller's stack, so Run can block on one thread while Configure or Close
 * runs on another.
 */
#include "plugin.h"

#include <cstring>

#include "platform/console.h"
#include "platform/process.h"

namespace norv {

namespace {

// A zeroed entry block with its size and version words filled in.
struct Block {
  alignas(8) unsigned char bytes[abi::kEntryBlockSize];
  // Zeroing comes first, so a status word that the plug-in leaves unwritten reads as 0.
  Block() {
    std::memset(bytes, 0, sizeof bytes);
    abi::WriteU32(bytes, abi::kBlockSize, sizeof bytes);
    abi::WriteU32(bytes, abi::kBlockVersion, 1);
  }
};

}  // namespace

std::string DefaultPluginPath() {
  std::string dir = platform::ExecutableDirectory();
  return (dir.empty() ? "." : dir) + "/" +
         platform::SharedLibraryFileName("quorvane");
}

bool Plugin::Open(const std::string& path, std::string* error) {
  handle_ = platform::LoadSharedLibrary(path, error);
  if (!handle_) return false;
  for (int i = 0; i < abi::kEntryPointCount; i++) {
    void* symbol = platform::FindSharedSymbol(handle_, abi::kEntryPointNames[i]);
    if (!symbol) {
      *error = path + ": no entry point " + abi::kEntryPointNames[i];
      return false;
    }
    // Both systems' loaders guarantee that a function's address survives
    // this round trip.
    std::memcpy(&entry_[i], &symbol, sizeof symbol);
  }
  return true;
}

uint32_t Plugin::Load(abi::HostCallbackFn callback) {
  Block request, result;
  void* pointer;
  // The block carries a data pointer, and copying the bytes avoids a cast from a function pointer.
  std::memcpy(&pointer, &callback, sizeof pointer);
  abi::WritePointer(request.bytes, abi::kLoadCallback, pointer);
  entry_[abi::kLoad](request.bytes, result.bytes);
  return abi::ReadU32(result.bytes, abi::kLoadReplyModuleId);
}

void Plugin::OpenModule() {
  Block request, result;
  entry_[abi::kOpen](request.bytes, result.bytes);
}

int Plugin::Run() {
  Block request, result;
  abi::WriteU32(request.bytes, abi::kIoctlCommand, abi::kIoctlRun);
  entry_[abi::kIoctl](request.bytes, result.bytes);
  return static_cast<int>(abi::ReadU32(result.bytes, abi::kIoctlStatus));
}

int Plugin::Configure(const std::string& message) {
  Block request, result;
  abi::WriteU32(request.bytes, abi::kIoctlCommand, abi::kIoctlConfigure);
  abi::WriteU32(request.bytes, abi::kIoctlLength,
                static_cast<uint32_t>(message.size()));
  // Only the pointer is stored, so message must stay unchanged until the entry point returns. The
  // length leaves out the terminating zero: "<a/>" gives 4.
  abi::WritePointer(request.bytes, abi::kIoctlMessage, message.c_str());
  entry_[abi::kIoctl](request.bytes, result.bytes);
  return static_cast<int>(abi::ReadU32(result.bytes, abi::kIoctlStatus));
}

void Plugin::Close() {
  Block request, result;
  entry_[abi::kClose](request.bytes, result.bytes);
}

}  // namespace norv
