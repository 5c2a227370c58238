// The fake disk of the test platform: files by path in one flat namespace,
// what a program sees apart from what a power cut cannot take, the open
// descriptors, and the machine that holds them with the fault schedule
// behind one lock.  The platform.h file functions and the disk's part of
// platform_faults.h work on it (fake_disk.cc); PowerCutOutcomes reads its
// frozen copies (power_cut.cc).
//
// Threading: every field of Machine is guarded by Machine::lock.
#ifndef QUORVANE_PLATFORM_FAKE_DISK_H_
#define QUORVANE_PLATFORM_FAKE_DISK_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_schedule.h"
#include "platform/platform_faults.h"

namespace norv {
namespace platform {
namespace faults {

// One change to a file's bytes, in the order the program made them.
struct DataChange {
  bool setLength;     // true: the length becomes `length`; else a write
  int64_t offset;     // write: where `bytes` go
  std::string bytes;
  int64_t length;
};

struct File {
  std::string content;               // what reads see
  std::string durable;               // what a power cut cannot take
  std::vector<DataChange> pending;   // durable + pending, in order = content
  int64_t created = 0;               // seconds since 1970
};

// One creation, removal or rename, in the order the program made them.
struct NameChange {
  enum Type { kCreate, kRemove, kRename } type;
  std::string from;   // rename: the old name
  std::string to;     // the name created, removed, or renamed to
  uint64_t file;
};

typedef std::map<std::string, uint64_t> Names;

struct DiskState {
  std::map<uint64_t, File> files;
  Names names;                       // what the program sees
  Names durableNames;                // what a power cut cannot take
  std::vector<NameChange> pendingNames;  // durableNames + these = names
  std::set<std::string> directories;     // made by MakeDirectory, durable
  uint64_t nextFile = 1;
};

struct Descriptor {
  uint64_t file;
  std::string path;
  int64_t position;
  bool writable;
};

struct Machine {
  std::mutex lock;
  DiskState disk;
  std::map<int, Descriptor> descriptors;
  int nextDescriptor = 3;
  Schedule schedule;
  bool recording = false;
  std::vector<DescribedDisk> steps;
  std::string lineEnd = "\n";
  std::set<std::string> readOnlyDirectories;
};

// The one machine of the process; never destroyed.
Machine& TheMachine();

// Applies one data change to `bytes`.
void Apply(const DataChange& change, std::string& bytes);
// Applies a name change to `names` when it can still be made there: the
// name it removes or renames must still name its file.
void Replay(const NameChange& change, Names& names);
// "create a/b", "remove a/b", "rename a/b -> a/c".
std::string Describe(const NameChange& change);

}  // namespace faults
}  // namespace platform
}  // namespace norv

#endif  // QUORVANE_PLATFORM_FAKE_DISK_H_
