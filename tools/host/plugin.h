// Loading the plug-in library and calling its entry points with blocks laid
// out as the interface fixes them.
//
// Threading: Load before anything else; then Run (IOCTL 1) blocks on a
// thread of its own while Configure (IOCTL 2) and Close are called from
// another, as the plug-in allows.
#ifndef QUORVANE_TOOLS_HOST_PLUGIN_H_
#define QUORVANE_TOOLS_HOST_PLUGIN_H_

#include <string>

#include "abi.h"

namespace norv {

// Where the program looks for the plug-in by default: libquorvane.so in
// the directory of the running executable.
std::string DefaultPluginPath();

class Plugin {
 public:
  // Loads the library at path and resolves the eight entry points.  A path
  // without a directory is taken relative to the current directory, never
  // searched for in the system's library directories.  Returns false with
  // the system's reason in *error.
  bool Open(const std::string& path, std::string* error);

  // Load with the host callback; returns the module ID of the reply.
  uint32_t Load(abi::HostCallbackFn callback);
  void OpenModule();
  // IOCTL 1: returns when Close has stopped the run loop.  Returns the
  // status of the reply.
  int Run();
  // IOCTL 2 with one message; returns the status of the reply.
  int Configure(const std::string& message);
  void Close();

 private:
  abi::EntryPoint entry_[abi::kEntryPointCount] = {};
  void* handle_ = nullptr;
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_PLUGIN_H_
