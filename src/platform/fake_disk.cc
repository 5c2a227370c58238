// The fake disk: platform.h's file functions over the in-memory disk, and
// the disk's part of platform_faults.h (reset, snapshots, recorded steps,
// direct access).  Only the C++ library is used, so the same file serves
// every system's tests.
#include "platform/fake_disk.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/platform.h"

namespace norv {
namespace platform {
namespace faults {

// Never destroyed: a thread may still call in while statics are torn down.
Machine& TheMachine() {
  // Initialising a function-local static is thread-safe, so threads that race on the first call
  // still share one Machine.
  static Machine* const machine = new Machine;
  return *machine;
}

// A change is either a new length or bytes written at an offset, and growth is filled with zeros
// in both cases. Writing 2 bytes at offset 5 of a 3-byte file first grows it to 7 bytes, with
// zeros at 3 and 4, and then overwrites 5 and 6.
void Apply(const DataChange& change, std::string& bytes) {
  if (change.setLength) {
    bytes.resize(static_cast<size_t>(change.length), '\0');
    return;
  }
  const size_t offset = static_cast<size_t>(change.offset);
  if (bytes.size() < offset + change.bytes.size()) {
    bytes.resize(offset + change.bytes.size(), '\0');
  }
  bytes.replace(offset, change.bytes.size(), change.bytes);
}

// Repeats a recorded name change on another name map; SyncParentDirectory uses it to bring the
// durable names up to date. A remove or rename acts only while the old name still leads to the
// file it was recorded for, so a name since given to another file is left alone.
void Replay(const NameChange& change, Names& names) {
  if (change.type == NameChange::kCreate) {
    names[change.to] = change.file;
    return;
  }
  // A remove carries its name in `to` and leaves `from` empty; only a rename fills both.
  const std::string& old =
      change.type == NameChange::kRename ? change.from : change.to;
  Names::iterator it = names.find(old);
  if (it == names.end() || it->second != change.file) return;
  names.erase(it);
  if (change.type == NameChange::kRename) names[change.to] = change.file;
}

std::string Describe(const NameChange& change) {
  switch (change.type) {
    case NameChange::kCreate: return "create " + change.to;
    case NameChange::kRemove: return "remove " + change.to;
    case NameChange::kRename: return "rename " + change.from + " -> " + change.to;
  }
  return std::string();
}

namespace {

// "a/b.txt" gives "a", and a name without a slash gives "", which stands for the top level.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A path is a directory while some name lies under it, or once made.
bool IsDirectoryName(const DiskState& d, const std::string& path) {
  if (d.directories.count(path) != 0) return true;
  const std::string prefix = path + "/";
  // The names are sorted, so those that begin with the prefix stand together and the first one not
  // below it settles the question. For "a" the prefix is "a/": neither "a.txt", which sorts before
  // it, nor "ab", which sorts after it, makes "a" a directory.
  Names::const_iterator next = d.names.lower_bound(prefix);
  return next != d.names.end() &&
         next->first.compare(0, prefix.size(), prefix) == 0;
}

// True, with LastErrorText saying why, when `path` cannot become or stop
// being a name: its directory is read-only, or (`file` set) `path` is a
// directory itself.
bool Refused(Machine& m, const std::string& path, bool file) {
  const char* why = nullptr;
  if (file && IsDirectoryName(m.disk, path)) {
    why = "Is a directory";
  } else if (m.readOnlyDirectories.count(DirectoryOf(path)) != 0) {
    why = "Permission denied";
  }
  if (why != nullptr) SetLastErrorText(why);
  return why != nullptr;
}

// The content changes at once, but the durable copy stays behind until SyncFile. Apply must run
// first, because the change is moved into the pending list afterwards.
void Change(File& file, DataChange change) {
  Apply(change, file.content);
  file.pending.push_back(std::move(change));
}

// Call this after the change is complete and with the lock held: the step stores a full copy of
// the disk as it stands now, which later changes do not reach.
void Step(Machine& m, const std::string& what) {
  if (m.recording) {
    m.steps.push_back({what, std::make_shared<DiskState>(m.disk)});
  }
}

// The pointer leads into the map, so it may be used only under the lock and until that descriptor
// is erased.
Descriptor* Find(Machine& m, int fd) {
  std::map<int, Descriptor>::iterator it = m.descriptors.find(fd);
  return it == m.descriptors.end() ? nullptr : &it->second;
}

FileStatus FailedStatus(Failure failure) {
  return failure == Failure::kNotFound ? FileStatus::kNotFound
                                       : FileStatus::kFailed;
}

// RemoveFile (`to` is `from`) and RenameFile: the name `from` goes, for a
// rename to `to`, replacing what `to` named.
FileStatus ChangeName(NameChange::Type type, const std::string& from,
                      const std::string& to) {
  // The order of the checks decides the result: a scheduled failure comes before everything, then
  // a missing source, then a rename onto itself, then a refusal. Nothing on the disk is touched
  // before all of them have passed.
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  const bool rename = type == NameChange::kRename;
  Failure failure;
  if (Strike(m.schedule, rename ? kRename : kRemove, from, &failure)) {
    return FailedStatus(failure);
  }
  Names::iterator named = m.disk.names.find(from);
  if (named == m.disk.names.end()) return FileStatus::kNotFound;
  // Without this return, a rename onto itself would be recorded as a pending change and a step
  // although nothing changes.
  if (rename && from == to) return FileStatus::kOk;
  // The source was just found among the files, so only the target has to be checked for being a
  // directory.
  if (Refused(m, from, false) || (rename && Refused(m, to, true))) {
    return FileStatus::kFailed;
  }
  // The file number is copied here because erasing the entry below invalidates `named`.
  const NameChange change = {type, rename ? from : std::string(), to,
                             named->second};
  m.disk.names.erase(named);
  // A file that `to` named before loses only its name. Its entry in `files` stays, so descriptors
  // that refer to it by number can still read and write it.
  if (rename) m.disk.names[to] = change.file;
  m.disk.pendingNames.push_back(change);
  Step(m, Describe(change));
  return FileStatus::kOk;
}

}  // namespace

void Reset() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // nextDescriptor is not reset: a descriptor kept from before then finds no entry, instead of
  // reaching a file opened later under the same number.
  m.disk = DiskState();
  m.descriptors.clear();
  m.schedule = Schedule();
  m.recording = false;
  m.steps.clear();
  m.lineEnd = "\n";
  m.readOnlyDirectories.clear();
}

Disk Snapshot() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  return std::make_shared<DiskState>(m.disk);
}

void Restore(const Disk& disk) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  m.disk = *disk;
  // Open descriptors hold file numbers of the disk just replaced, so they are dropped. The
  // schedule, the recorded steps, the line end and the read-only directories stay as they were.
  m.descriptors.clear();
}

void RecordSteps(bool on) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // Switching recording off keeps the steps gathered so far; TakeSteps or Reset removes them.
  m.recording = on;
}

std::vector<DescribedDisk> TakeSteps() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  std::vector<DescribedDisk> steps;
  steps.swap(m.steps);
  return steps;
}

// Sets a file up directly: the schedule and the read-only directories are not consulted and no
// step is recorded. Name and content are durable at once, as if both had been synced.
void PutFile(const std::string& path, const std::string& content) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  DiskState& d = m.disk;
  Names::iterator named = d.names.find(path);
  uint64_t id;
  if (named != d.names.end()) {
    id = named->second;
  } else {
    id = d.nextFile++;
    // Indexing with the new number creates the file's entry; an existing file keeps its number and
    // creation time.
    d.files[id].created = CalendarSeconds();
    d.names[path] = id;
  }
  d.durableNames[path] = id;
  File& f = d.files[id];
  f.content = f.durable = content;
  // Earlier unsynced changes are dropped, since content and durable copy now agree.
  f.pending.clear();
}

bool GetFile(const std::string& path, std::string* content) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  Names::const_iterator named = m.disk.names.find(path);
  if (named == m.disk.names.end()) return false;
  // With a null `content` the call only tells whether the name exists. What is returned is the
  // current content, including writes not yet synced.
  if (content != nullptr) *content = m.disk.files.at(named->second).content;
  return true;
}

std::vector<std::string> FileNames() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  std::vector<std::string> names;
  for (const auto& named : m.disk.names) names.push_back(named.first);
  return names;
}

void SetTextLineEnd(const std::string& lineEnd) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  m.lineEnd = lineEnd;
}

void SetDirectoryReadOnly(const std::string& directory, bool readOnly) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  if (readOnly) {
    // The directory must be spelled as DirectoryOf returns it: "a" without a trailing slash, or ""
    // for the top level. It covers only names directly inside, so "a" does not restrict "a/b/x".
    // Creating, removing and renaming are refused, while writing to or truncating an existing file
    // still works.
    m.readOnlyDirectories.insert(directory);
  } else {
    m.readOnlyDirectories.erase(directory);
  }
}

}  // namespace faults

// ---- platform.h ----------------------------------------------------------------

using faults::Failure;
using faults::Machine;
using faults::TheMachine;

FileStatus RemoveFile(const std::string& path) {
  // The path is passed twice because ChangeName looks up `from` but records a removed name in
  // `to`.
  return faults::ChangeName(faults::NameChange::kRemove, path, path);
}

FileStatus RenameFile(const std::string& from, const std::string& to) {
  return faults::ChangeName(faults::NameChange::kRename, from, to);
}

bool MakeDirectory(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  Failure failure;
  if (Strike(m.schedule, faults::kMakeDirectory, path, &failure)) return false;
  faults::DiskState& d = m.disk;
  // An existing directory counts as success, even inside a read-only one.
  if (faults::IsDirectoryName(d, path)) return true;
  const std::string parent = faults::DirectoryOf(path);
  // A top-level path has an empty parent and needs no directory above it; "a/b" fails until "a" is
  // a directory.
  if (path.empty() || d.names.count(path) != 0 ||
      (!parent.empty() && !faults::IsDirectoryName(d, parent))) {
    faults::SetLastErrorText(d.names.count(path) != 0
                                 ? "File exists"
                                 : "No such file or directory");
    return false;
  }
  if (faults::Refused(m, path, false)) return false;
  // Directories have no pending state: this one is part of the disk at once and does not wait for
  // SyncParentDirectory.
  d.directories.insert(path);
  faults::Step(m, "make the directory " + path);
  return true;
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
  // Cleared before any check, so a failed call leaves an empty list and no stale names.
  names->clear();
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  Failure failure;
  if (Strike(m.schedule, faults::kList, path, &failure)) return false;
  const faults::DiskState& d = m.disk;
  if (!faults::IsDirectoryName(d, path)) {
    faults::SetLastErrorText("No such file or directory");
    return false;
  }
  // The first component under `path` of every file and made directory.
  std::set<std::string> found;
  // For the path "a", the names "a/b/c", "a/b/d" and "a/e" give "b", "b" and "e"; the set drops
  // the duplicate and sorts the result.
  const std::string prefix = path + "/";
  auto under = [&](const std::string& name) {
    if (name.compare(0, prefix.size(), prefix) != 0) return;
    const std::string rest = name.substr(prefix.size());
    if (!rest.empty()) found.insert(rest.substr(0, rest.find('/')));
  };
  for (const auto& named : d.names) under(named.first);
  for (const std::string& directory : d.directories) under(directory);
  names->assign(found.begin(), found.end());
  return true;
}

// Makes name changes durable but no file content, which needs SyncFile. A change belongs to the
// directory of its `to`, so a rename from one directory into another is committed by syncing the
// target's directory.
bool SyncParentDirectory(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  Failure failure;
  if (Strike(m.schedule, faults::kSyncDirectory, path, &failure)) {
    return false;
  }
  faults::DiskState& d = m.disk;
  const std::string directory = faults::DirectoryOf(path);
  std::vector<faults::NameChange> rest;
  // The recorded order must be kept: after creating "a/t" and renaming it to "a/x", the rename
  // takes effect on the durable names only if the creation was replayed before it. Changes of
  // other directories wait in `rest`, in their order.
  for (const faults::NameChange& change : d.pendingNames) {
    if (faults::DirectoryOf(change.to) == directory) {
      faults::Replay(change, d.durableNames);
    } else {
      rest.push_back(change);
    }
  }
  d.pendingNames.swap(rest);
  faults::Step(m, "sync the directory of " + path);
  return true;
}

int OpenFile(const std::string& path, OpenMode mode) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  Failure failure;
  if (Strike(m.schedule, faults::kOpen, path, &failure) || path.empty()) {
    return -1;
  }
  faults::DiskState& d = m.disk;
  faults::Names::iterator named = d.names.find(path);
  uint64_t id;
  if (named != d.names.end()) {
    if (mode == kOpenCreateNew) {
      faults::SetLastErrorText("File exists");
      return -1;
    }
    id = named->second;
    if (mode == kOpenCreate) {
      // Truncation is a pending change like a write, so the durable copy keeps the old bytes until
      // SyncFile.
      faults::Change(d.files[id], {true, 0, std::string(), 0});
      faults::Step(m, "truncate " + path);
    }
  } else {
    // A missing name is created only in the two creating modes; the other modes fail here.
    if ((mode != kOpenCreate && mode != kOpenCreateNew) ||
        faults::Refused(m, path, true)) {
      return -1;
    }
    id = d.nextFile++;
    d.files[id].created = CalendarSeconds();
    d.names[path] = id;
    // The new name is not durable yet; it joins durableNames when SyncParentDirectory replays this
    // entry.
    d.pendingNames.push_back(
        {faults::NameChange::kCreate, std::string(), path, id});
    faults::Step(m, "create " + path);
  }
  // Numbers only go up and are not reused after a close, so a closed descriptor does not come to
  // mean another file.
  const int fd = m.nextDescriptor++;
  // The path is kept for the failure schedule and the step texts and stays the one used for
  // opening, even after a rename. Reading and writing go by the file number.
  m.descriptors[fd] = {id, path, 0, mode != kOpenRead};
  return fd;
}

bool CloseFile(int fd) {
  // A negative descriptor counts as closed, so the result of a failed OpenFile can be passed in.
  if (fd < 0) return true;
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr) return false;
  Failure failure;
  const bool struck = Strike(m.schedule, faults::kClose, open->path, &failure);
  // The descriptor goes even when a failure was scheduled, so a failed close must not be tried
  // again: the second call would find nothing.
  m.descriptors.erase(fd);
  return !struck;
}

int64_t SeekFile(int fd, int64_t offset) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr) return -1;
  Failure failure;
  if (Strike(m.schedule, faults::kSeek, open->path, &failure) || offset < 0) {
    return -1;
  }
  // A position past the end is allowed and does not grow the file; a later write there fills the
  // gap with zeros.
  open->position = offset;
  return offset;
}

int64_t TellFile(int fd) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  return open == nullptr ? -1 : open->position;
}

namespace faults {
namespace {

// ReadFile and ReadFileAt: `n` bytes at `at` of the descriptor's file, or
// the half of them that a short read moves; -1 for a failed call.  The
// caller holds the lock.
int64_t ReadOpenFile(Machine& m, const Descriptor& open, Kind kind,
                     void* buf, uint64_t n, uint64_t at) {
  Failure failure;
  const bool struck = Strike(m.schedule, kind, open.path, &failure);
  if (struck && failure != Failure::kShort) return -1;
  const std::string& content = m.disk.files.at(open.file).content;
  const uint64_t size = content.size();
  // Testing `at` first keeps the unsigned subtraction from wrapping; at or past the end, 0 bytes
  // are read.
  uint64_t count = at < size ? size - at : 0;
  if (count > n) count = n;
  // Halved after clipping to the file's end: 10 bytes asked at 4 of a 12-byte file leave 8, and a
  // short read moves 4. A short read of a single byte returns 0, just like the end of the file.
  if (struck) count /= 2;
  if (count > 0) content.copy(static_cast<char*>(buf), count, at);
  return static_cast<int64_t>(count);
}

}  // namespace
}  // namespace faults

int64_t ReadFile(int fd, void* buf, uint64_t n) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr) return -1;
  const int64_t count =
      faults::ReadOpenFile(m, *open, faults::kRead, buf, n,
                           static_cast<uint64_t>(open->position));
  // A failed read or one at the end leaves the position where it was.
  if (count > 0) open->position += count;
  return count;
}

// Like Windows, moves the descriptor's position past the bytes read, so
// that code which wrongly counts on the position being kept fails here.
int64_t ReadFileAt(int fd, void* buf, uint64_t n, int64_t offset) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr || offset < 0) return -1;
  const int64_t count =
      faults::ReadOpenFile(m, *open, faults::kReadAt, buf, n,
                           static_cast<uint64_t>(offset));
  // Even a read of 0 bytes moves the position, to `offset` itself.
  if (count >= 0) open->position = offset + count;
  return count;
}

int64_t WriteFile(int fd, const void* buf, uint64_t n) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr || !open->writable) return -1;
  Failure failure;
  const bool struck = Strike(m.schedule, faults::kWrite, open->path, &failure);
  if (struck && failure != Failure::kShort) return -1;
  // A short write stores the first half, rounded down: 2 of 5 bytes.
  const uint64_t count = struck ? n / 2 : n;
  // Returning here keeps an empty write from adding a pending change or a step.
  if (count == 0) return 0;
  faults::Change(m.disk.files.at(open->file),
                 {false, open->position,
                  std::string(static_cast<const char*>(buf), count), 0});
  // Each descriptor has its own position, so two opened on one file do not move each other.
  open->position += static_cast<int64_t>(count);
  faults::Step(m, "write " + std::to_string(count) + " bytes to " + open->path);
  return static_cast<int64_t>(count);
}

bool SetFileLength(int fd, int64_t length) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr || !open->writable || length < 0) return false;
  Failure failure;
  if (Strike(m.schedule, faults::kSetLength, open->path, &failure)) {
    return false;
  }
  // Cuts or zero-fills the current content only; the durable length follows with SyncFile. The
  // descriptor's position is not adjusted.
  faults::Change(m.disk.files.at(open->file), {true, 0, std::string(), length});
  faults::Step(m, "set the length of " + open->path + " to " +
                      std::to_string(length));
  return true;
}

int64_t FileLength(int fd) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr) return -1;
  return static_cast<int64_t>(m.disk.files.at(open->file).content.size());
}

int64_t FileCreationTime(int fd) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  return open == nullptr ? -1 : m.disk.files.at(open->file).created;
}

bool IsRegularFile(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // `names` holds files only; made directories are kept in a set of their own.
  return m.disk.names.count(path) != 0;
}

// The disk keeps no times: the stamp follows the content, which is what a
// reader of the stamp wants to notice.
int64_t FileModificationStamp(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  auto name = m.disk.names.find(path);
  if (name == m.disk.names.end()) return -1;
  const std::string& content = m.disk.files.at(name->second).content;
  // The shift clears the top two bits of a 64-bit hash, so the stamp is not negative and cannot be
  // taken for the -1 of a missing file. Rewriting a file with equal content gives the same stamp.
  return static_cast<int64_t>(std::hash<std::string>()(content) >> 2);
}

PathKind KindOfPath(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  if (m.disk.names.count(path) != 0) return PathKind::kRegularFile;
  return faults::IsDirectoryName(m.disk, path) ? PathKind::kDirectory
                                               : PathKind::kMissing;
}

bool SyncFile(int fd) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr) return false;
  Failure failure;
  if (Strike(m.schedule, faults::kSync, open->path, &failure)) return false;
  faults::File& file = m.disk.files.at(open->file);
  // Only the content becomes durable. A newly created or renamed file also needs
  // SyncParentDirectory before its name is durable.
  file.durable = file.content;
  file.pending.clear();
  faults::Step(m, "sync " + open->path);
  return true;
}

const char* TextLineEnd() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.lineEnd.c_str();
}

}  // namespace platform
}  // namespace norv
