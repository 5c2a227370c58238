// The test platform: platform.h over an in-memory disk with fault injection
// and simulated power loss (see platform_faults.h).  Only the C++ library is
// used, so the same file serves every system's tests.
#include "platform/platform_faults.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace norv {
namespace platform {
namespace faults {

// One change to a file's bytes, in the order the program made them.
struct DataChange {
  // With `setLength` only `length` counts and `bytes` stays empty; a write uses `offset` and
  // `bytes` and leaves `length` 0.
  bool setLength;     // true: the length becomes `length`; else a write
  int64_t offset;     // write: where `bytes` go
  std::string bytes;
  int64_t length;
};

// Change, SyncFile and PutFile keep these fields in step, so that replaying `pending` over
// `durable` gives `content` again. PowerCutOutcomes relies on this to work out partial losses.
struct File {
  std::string content;               // what reads see
  std::string durable;               // what a power cut cannot take
  std::vector<DataChange> pending;   // durable + pending, in order = content
  int64_t created = 0;               // seconds since 1970
};

// One creation, removal or rename, in the order the program made them.
struct NameChange {
  enum Type { kCreate, kRemove, kRename } type;
  // Left empty for a creation or a removal.
  std::string from;   // rename: the old name
  std::string to;     // the name created, removed, or renamed to
  uint64_t file;
};

// The sorted order matters: IsDirectoryName finds the names under a directory by searching for the
// first one that is not less than its prefix.
typedef std::map<std::string, uint64_t> Names;

struct DiskState {
  // Bytes are kept by file id, apart from names. Removing or replacing a name leaves the entry
  // here, because an open descriptor or a durable name may still refer to it.
  std::map<uint64_t, File> files;
  Names names;                       // what the program sees
  Names durableNames;                // what a power cut cannot take
  std::vector<NameChange> pendingNames;  // durableNames + these = names
  // Ids are not reused on one disk, which lets Replay tell whether a name still means the same
  // file.
  uint64_t nextFile = 1;
};

// The manual clock: virtual milliseconds since UseManualClock, what the
// three clocks read at that moment, and the actions waiting for a moment.
struct ManualClock {
  // Atomic, so that the clock functions can see without taking the lock that the real clock is in
  // use.
  std::atomic<bool> on{false};
  std::mutex lock;
  uint64_t now = 0;
  uint32_t timerStart = 0;
  int64_t calendarStart = 0;
  // Keyed by virtual due time. Actions with the same due time run in the order they were added, as
  // a multimap keeps equal keys in insertion order.
  std::multimap<uint64_t, std::function<void()> > actions;
};
ManualClock& TheClock();
// True, with the virtual time, while the manual clock is on.
bool ManualNow(uint64_t* virtualMs);
// A sleep of `ms` on the manual clock; false while it is off.
bool AdvanceIfManual(uint32_t ms);
// MonotonicNanoseconds at virtual time 0: far from zero, like a real one.
constexpr int64_t kManualMonotonicStart = 1000000000000;

namespace {

// Beyond this many pending name changes a power cut keeps only in-order
// prefixes of them instead of every subset.
constexpr size_t kMaxSubsetNameChanges = 10;
// Beyond this many pending changes of one file only a few losses are
// tried: none kept, half kept, all kept, a torn middle write, zeros.
constexpr size_t kMaxPrefixDataChanges = 16;

// Refers to the file by id, so it goes on working after a rename or removal. `path` stays the one
// given to OpenFile, and faults and call counts are matched against that old name.
struct Descriptor {
  uint64_t file;
  std::string path;
  int64_t position;
  bool writable;
};

// `seen` counts the matching calls since this fault was armed, which is the count that its `nth`
// refers to.
struct ArmedFault {
  Fault fault;
  uint64_t seen;
};

// One lock guards all of this. The helpers that take a Machine& expect their caller to hold it;
// taking it again inside them would deadlock.
struct Machine {
  std::mutex lock;
  DiskState disk;
  std::map<int, Descriptor> descriptors;
  // Only ever counts up; even Reset and Restore leave it alone. A descriptor from before either of
  // them is therefore unknown afterwards instead of reaching some newer file.
  int nextDescriptor = 3;
  std::vector<ArmedFault> faults;
  uint64_t strikes = 0;
  uint64_t calls[kKindCount] = {};
  std::map<std::pair<int, std::string>, uint64_t> callsByPath;
  bool recording = false;
  // Each entry holds a full copy of the disk, so a long recording of large files costs memory
  // accordingly.
  std::vector<DescribedDisk> steps;
  std::string lineEnd = "\n";
  std::set<std::string> readOnlyDirectories;
};

// Never destroyed: a thread may still call in while statics are torn down.
Machine& TheMachine() {
  static Machine* const machine = new Machine;
  return *machine;
}

// "a/b/c" gives "a/b"; a name without a slash gives the empty string, and so does "/c".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A path is a directory while some name lies under it.
bool IsDirectoryName(const DiskState& d, const std::string& path) {
  // The slash keeps "rec2/x" from making "rec" a directory. If a name with this prefix exists, the
  // first name not less than the prefix is one, so a single lookup settles it.
  const std::string prefix = path + "/";
  Names::const_iterator next = d.names.lower_bound(prefix);
  return next != d.names.end() &&
         next->first.compare(0, prefix.size(), prefix) == 0;
}

void Apply(const DataChange& change, std::string& bytes) {
  if (change.setLength) {
    // Cuts the tail or extends with zero bytes, as the new length asks.
    bytes.resize(static_cast<size_t>(change.length), '\0');
    return;
  }
  const size_t offset = static_cast<size_t>(change.offset);
  if (bytes.size() < offset + change.bytes.size()) {
    // A write beyond the end fills the gap with zeros: 2 bytes written at offset 6 of a 4-byte
    // file make it 8 bytes long, with bytes 4 and 5 zero.
    bytes.resize(offset + change.bytes.size(), '\0');
  }
  bytes.replace(offset, change.bytes.size(), change.bytes);
}

// The way the file calls alter bytes: the change shows to readers at once but stays pending until
// SyncFile. It is applied first because the push then moves it away.
void Change(File& file, DataChange change) {
  Apply(change, file.content);
  file.pending.push_back(std::move(change));
}

// Applies a name change to `names` when it can still be made there: the
// name it removes or renames must still name its file.
void Replay(const NameChange& change, Names& names) {
  if (change.type == NameChange::kCreate) {
    names[change.to] = change.file;
    return;
  }
  const std::string& old =
      change.type == NameChange::kRename ? change.from : change.to;
  Names::iterator it = names.find(old);
  // Happens when an earlier change was lost. If "create a" is lost and "rename a -> b" kept, there
  // is no `a` to rename and the rename has no effect. The id check does the same when `a` names
  // another file by now.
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

// What LastErrorText says: the last call that a fault failed on this
// thread.
thread_local std::string lastFailure;

// Counts one call of `kind` on `path` and tells whether an armed fault
// fails it, and how.
bool Strike(Machine& m, Kind kind, const std::string& path,
            Failure* failure) {
  // Counted before the faults are looked at, so calls that are made to fail are in the counts too.
  // Callers must strike once per call, or the `nth` of a fault would point at the wrong call.
  ++m.calls[kind];
  ++m.callsByPath[std::make_pair(static_cast<int>(kind), path)];
  bool struck = false;
  // The loop goes on after a hit, so that the other matching faults count this call too. When
  // several would fail it, the one armed first decides how.
  for (ArmedFault& armed : m.faults) {
    const Fault& f = armed.fault;
    // A fault without a path matches calls on all paths.
    if (f.kind != kind || (!f.path.empty() && f.path != path)) continue;
    ++armed.seen;
    // With `nth` 3 the third matching call fails; a persistent fault also fails the fourth and
    // those after it. `*failure` is written only on a hit, so callers may read it only when the
    // result is true.
    if (!struck && (armed.seen == f.nth || (f.persistent && armed.seen > f.nth))) {
      struck = true;
      *failure = f.failure;
    }
  }
  if (struck) {
    ++m.strikes;
    lastFailure = "simulated failure of " + std::string(KindName(kind));
  }
  return struck;
}

// True, with LastErrorText saying why, when `path` cannot become or stop
// being a name: its directory is read-only, or (`file` set) `path` is a
// directory itself.
bool Refused(Machine& m, const std::string& path, bool file) {
  // Callers ask this before they touch the names, so a refused call leaves the disk as it was.
  const char* why = nullptr;
  if (file && IsDirectoryName(m.disk, path)) {
    why = "Is a directory";
  } else if (m.readOnlyDirectories.count(DirectoryOf(path)) != 0) {
    why = "Permission denied";
  }
  if (why != nullptr) lastFailure = why;
  return why != nullptr;
}

// Called with the lock held and after the change is complete. The disk is copied, so later calls
// do not alter a recorded step.
void Step(Machine& m, const std::string& what) {
  if (m.recording) {
    m.steps.push_back({what, std::make_shared<DiskState>(m.disk)});
  }
}

// The pointer leads into the map and is good only while the lock is held and the descriptor stays
// open.
Descriptor* Find(Machine& m, int fd) {
  std::map<int, Descriptor>::iterator it = m.descriptors.find(fd);
  return it == m.descriptors.end() ? nullptr : &it->second;
}

// A short failure has no meaning for a name change and counts as a plain failure.
FileStatus FailedStatus(Failure failure) {
  return failure == Failure::kNotFound ? FileStatus::kNotFound
                                       : FileStatus::kFailed;
}

// RemoveFile (`to` is `from`) and RenameFile: the name `from` goes, for a
// rename to `to`, replacing what `to` named.
FileStatus ChangeName(NameChange::Type type, const std::string& from,
                      const std::string& to) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  const bool rename = type == NameChange::kRename;
  Failure failure;
  // The fault comes before the lookup, so it can strike even when the name is missing. For a
  // rename it is matched by the old name.
  if (Strike(m, rename ? kRename : kRemove, from, &failure)) {
    return FailedStatus(failure);
  }
  Names::iterator named = m.disk.names.find(from);
  if (named == m.disk.names.end()) return FileStatus::kNotFound;
  // Renaming a file to itself succeeds, but only once the name is known to exist, and leaves
  // nothing pending.
  if (rename && from == to) return FileStatus::kOk;
  // A removal needs only its own directory to be writable; a rename needs both, and its target
  // must not be a directory.
  if (Refused(m, from, false) || (rename && Refused(m, to, true))) {
    return FileStatus::kFailed;
  }
  // Takes the file id out before the erase below makes `named` invalid.
  const NameChange change = {type, rename ? from : std::string(), to,
                             named->second};
  m.disk.names.erase(named);
  if (rename) m.disk.names[to] = change.file;
  // Until SyncParentDirectory is called, this change is one that a power cut may undo.
  m.disk.pendingNames.push_back(change);
  Step(m, Describe(change));
  return FileStatus::kOk;
}

// One way a power cut may leave a file's bytes.
struct DataChoice {
  std::string what;
  std::string content;
};

// Gives the bytes after the first `count` pending changes. `tornHalf` is only a flag: nonzero adds
// the first half of change number `count`, which must then exist.
std::string Replayed(const File& file, size_t count, size_t tornHalf = 0) {
  std::string bytes = file.durable;
  for (size_t i = 0; i < count; ++i) Apply(file.pending[i], bytes);
  if (tornHalf != 0) {
    DataChange torn = file.pending[count];
    // A torn write of 5 bytes keeps the first 2.
    torn.bytes.resize(torn.bytes.size() / 2);
    Apply(torn, bytes);
  }
  return bytes;
}

// Lists the contents a power cut may leave: nothing pending kept, the prefixes, everything, torn
// writes, and zeros in place of the data. Three pending writes of 2 bytes or more give 1 + 2 + 1 +
// 3 + 1 = 8 choices. Equal contents may appear twice; PowerCutOutcomes drops the duplicates.
std::vector<DataChoice> DataChoices(const File& file, const std::string& name) {
  const size_t n = file.pending.size();
  // Nothing can be lost, so there is one choice, and its empty text adds nothing to the
  // description of the outcome.
  if (n == 0) return {{std::string(), file.content}};
  const std::string of = " of " + std::to_string(n) + " changes";
  std::vector<DataChoice> choices;
  choices.push_back({name + ": pending data lost", file.durable});
  std::vector<size_t> kept;
  if (n <= kMaxPrefixDataChanges) {
    // Starts at 1 and stops before n, because keeping none and keeping all are added separately.
    for (size_t k = 1; k < n; ++k) kept.push_back(k);
  } else {
    // With 20 pending changes only the first 10 are kept here, to hold the number of combinations
    // down.
    kept.push_back(n / 2);
  }
  for (size_t k : kept) {
    choices.push_back({name + ": first " + std::to_string(k) + of + " kept",
                       Replayed(file, k)});
  }
  choices.push_back({name + ": all" + of + " kept", file.content});
  for (size_t k = 0; k < n; ++k) {
    const DataChange& c = file.pending[k];
    // A length change cannot be torn, and half of a one-byte write is nothing, which is the plain
    // prefix again.
    if (c.setLength || c.bytes.size() < 2) continue;
    if (n > kMaxPrefixDataChanges && k != n / 2) continue;
    choices.push_back({name + ": first " + std::to_string(k) + of +
                           " kept, the next torn (its first half)",
                       Replayed(file, k, 1)});
  }
  std::string zeros = file.durable;
  // Each change is copied so that the file's own list stays intact. Length changes carry no bytes
  // and apply as they are; writes over older bytes turn those into zeros too.
  for (DataChange c : file.pending) {
    c.bytes.assign(c.bytes.size(), '\0');
    Apply(c, zeros);
  }
  choices.push_back({name + ": new length kept, new bytes zero", zeros});
  return choices;
}

// Names and contents: two disks with the same key read the same.
std::string Key(const DiskState& d) {
  std::string key;
  for (const auto& named : d.names) {
    const std::string& content = d.files.at(named.second).content;
    // The length before the content keeps the key unambiguous: without it, content holding a zero
    // byte could read like the next name.
    key += named.first + '\0' + std::to_string(content.size()) + ':' + content;
  }
  return key;
}

// The kept name changes of each case of a power cut.
std::vector<std::vector<bool>> NameChoices(size_t n) {
  std::vector<std::vector<bool>> choices;
  if (n <= kMaxSubsetNameChanges) {
    // Each bit of the mask decides one change: for n = 2 the masks 0 to 3 keep none, the first,
    // the second and both. For n = 0 there is still one empty choice, so the caller's loop runs
    // once.
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      std::vector<bool> keep(n);
      for (size_t i = 0; i < n; ++i) keep[i] = (mask >> i) & 1;
      choices.push_back(keep);
    }
  } else {
    // Both ends are included, so 11 changes give 12 prefixes, from none kept to all kept.
    for (size_t k = 0; k <= n; ++k) {
      std::vector<bool> keep(n, false);
      for (size_t i = 0; i < k; ++i) keep[i] = true;
      choices.push_back(keep);
    }
  }
  return choices;
}

}  // namespace

const char* KindName(Kind kind) {
  // Indexed by the Kind value, so the texts must stay in the enum's order and grow with it.
  static const char* const names[kKindCount] = {
      "open", "read", "positional read", "write", "seek", "set length", "sync",
      "directory sync", "rename", "remove", "close"};
  return kind >= 0 && kind < kKindCount ? names[kind] : "?";
}

const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::kError: return "error";
    case Failure::kNotFound: return "not found";
    case Failure::kShort: return "short";
  }
  return "?";
}

void Arm(const Fault& fault) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // The count starts at zero, so `nth` is counted from this moment and not from Reset.
  m.faults.push_back({fault, 0});
}

void DisarmAll() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // The call counts stay, so a CountCalls taken earlier can still be compared with a later one.
  m.faults.clear();
  m.strikes = 0;
}

uint64_t Strikes() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // Counts failed calls, not faults: a persistent fault adds one for each call it fails. Zero
  // after a run means that no armed fault was reached.
  return m.strikes;
}

std::string Describe(const Fault& fault) {
  // A persistent short write reads "write 3 fails (short, and every later one) on a/b".
  return std::string(KindName(fault.kind)) + " " + std::to_string(fault.nth) +
         " fails (" + FailureName(fault.failure) +
         (fault.persistent ? ", and every later one)" : ")") +
         (fault.path.empty() ? "" : " on " + fault.path);
}

CallCounts CountCalls(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  CallCounts counts;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (path.empty()) {
      counts.calls[kind] = m.calls[kind];
    } else {
      // A path never used with this kind of call has no entry and counts as zero.
      auto it = m.callsByPath.find(std::make_pair(kind, path));
      counts.calls[kind] = it == m.callsByPath.end() ? 0 : it->second;
    }
  }
  return counts;
}

// The counts grow until Reset clears them, so both must be taken in this order with no Reset
// between them.
CallCounts CallsBetween(const CallCounts& before, const CallCounts& after) {
  CallCounts between;
  for (int kind = 0; kind < kKindCount; ++kind) {
    between.calls[kind] = after.calls[kind] - before.calls[kind];
  }
  return between;
}

// Lists the ways to fail one call of a run whose calls were counted, each once alone and once with
// all later calls of its kind. Two opens give 2 x 1 x 2 = 4 faults, two writes 2 x 2 x 2 = 8. The
// faults carry no path, so a repeated run must make its calls in the same order for `nth` to hit
// the same one.
std::vector<Fault> EveryFault(const CallCounts& counts) {
  std::vector<Fault> all;
  for (int k = 0; k < kKindCount; ++k) {
    const Kind kind = static_cast<Kind>(k);
    std::vector<Failure> failures = {Failure::kError};
    if (kind == kRead || kind == kReadAt || kind == kWrite)
      failures.push_back(Failure::kShort);
    if (kind == kRename || kind == kRemove) {
      failures.push_back(Failure::kNotFound);
    }
    for (uint64_t nth = 1; nth <= counts.calls[k]; ++nth) {
      for (Failure failure : failures) {
        for (bool persistent : {false, true}) {
          all.push_back({kind, nth, failure, persistent, std::string()});
        }
      }
    }
  }
  return all;
}

// The manual clock is not part of the machine and keeps its state; UseRealClock switches it off.
void Reset() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  m.disk = DiskState();
  m.descriptors.clear();
  m.faults.clear();
  m.strikes = 0;
  for (uint64_t& c : m.calls) c = 0;
  m.callsByPath.clear();
  m.recording = false;
  m.steps.clear();
  m.lineEnd = "\n";
  m.readOnlyDirectories.clear();
}

Disk Snapshot() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // A full copy, pending changes included, so it can serve both for Restore and for
  // PowerCutOutcomes.
  return std::make_shared<DiskState>(m.disk);
}

void Restore(const Disk& disk) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // Copies out of the snapshot, which stays unchanged and can be restored again. Armed faults and
  // call counts are left as they are.
  m.disk = *disk;
  // Open descriptors hold file ids that may not exist on the restored disk, so they all become
  // unknown.
  m.descriptors.clear();
}

// Works on the given snapshot alone and needs no lock. The outer loop picks which pending name
// changes survive; the inner one combines the possible contents of the files still named. The
// inner count is the product of the files' choices, so many unsynced files make the list grow
// fast.
std::vector<DescribedDisk> PowerCutOutcomes(const Disk& disk) {
  const DiskState& d = *disk;
  const size_t n = d.pendingNames.size();
  std::vector<DescribedDisk> outcomes;
  std::set<std::string> seen;
  for (const std::vector<bool>& keep : NameChoices(n)) {
    Names names = d.durableNames;
    std::string kept, lost;
    bool inOrder = true;
    for (size_t i = 0; i < n; ++i) {
      std::string& list = keep[i] ? kept : lost;
      list += (list.empty() ? "" : ", ") + Describe(d.pendingNames[i]);
      if (keep[i]) {
        Replay(d.pendingNames[i], names);
        // A kept change whose predecessor was lost means that the directory reached the disk out
        // of order.
        if (i > 0 && !keep[i - 1]) inOrder = false;
      }
    }
    std::string what = n == 0 ? "no name changes pending"
                              : "names kept {" + kept + "} lost {" + lost + "}" +
                                    (inOrder ? "" : " (out of order)");
    // Every file still named, with the ways its pending data may go.
    std::vector<uint64_t> ids;
    std::vector<std::vector<DataChoice>> choices;
    for (const auto& named : names) {
      // Two names can lead to one file here, for example when PutFile makes a new name durable
      // while the rename that led to it is lost. The file is listed once, so that both names read
      // the same bytes.
      bool listed = false;
      for (uint64_t id : ids) listed = listed || id == named.second;
      if (listed) continue;
      ids.push_back(named.second);
      choices.push_back(DataChoices(d.files.at(named.second), named.first));
    }
    std::vector<size_t> pick(ids.size(), 0);
    for (;;) {
      std::shared_ptr<DiskState> after = std::make_shared<DiskState>();
      // The result has nothing pending: it is the disk as a program finds it after the restart,
      // and what it reads is also durable.
      after->names = after->durableNames = names;
      after->nextFile = d.nextFile;
      std::string described = what;
      for (size_t j = 0; j < ids.size(); ++j) {
        const DataChoice& c = choices[j][pick[j]];
        File& f = after->files[ids[j]];
        f.content = f.durable = c.content;
        f.created = d.files.at(ids[j]).created;
        if (!c.what.empty()) described += "; " + c.what;
      }
      // Different losses often read the same; only the first is kept, with its description.
      // Creation times are not compared.
      if (seen.insert(Key(*after)).second) {
        outcomes.push_back({described, after});
      }
      // Counts through the choices like an odometer: the first file's pick moves fastest and
      // carries into the next. With 2 and 3 choices the picks run (0,0), (1,0), (0,1), (1,1),
      // (0,2), (1,2) and then stop. Without files the first pass is the last.
      size_t j = 0;
      while (j < pick.size() && ++pick[j] == choices[j].size()) pick[j++] = 0;
      if (j == pick.size()) break;
    }
  }
  return outcomes;
}

void RecordSteps(bool on) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // Switching off keeps the steps collected so far; TakeSteps still returns them.
  m.recording = on;
}

std::vector<DescribedDisk> TakeSteps() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  std::vector<DescribedDisk> steps;
  // Empties the machine's list, so each step is handed out once; recording goes on if it was on.
  steps.swap(m.steps);
  return steps;
}

// Sets up a file as if it had long been on the disk: name and content are durable at once, no
// fault applies, and neither a call nor a step is recorded.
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
    d.files[id].created = CalendarSeconds();
    d.names[path] = id;
  }
  d.durableNames[path] = id;
  File& f = d.files[id];
  f.content = f.durable = content;
  // Changes still pending belong to the old content and would spoil the new one if a power cut
  // replayed them.
  f.pending.clear();
}

bool GetFile(const std::string& path, std::string* content) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  Names::const_iterator named = m.disk.names.find(path);
  if (named == m.disk.names.end()) return false;
  // A null `content` asks only whether the file exists.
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

// `directory` must be written as DirectoryOf gives it, without a trailing slash; the empty string
// stands for names without one. Only names directly in it are protected, and files already there
// can still be opened and written.
void SetDirectoryReadOnly(const std::string& directory, bool readOnly) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  if (readOnly) {
    m.readOnlyDirectories.insert(directory);
  } else {
    m.readOnlyDirectories.erase(directory);
  }
}

// ---- The manual clock ----------------------------------------------------

ManualClock& TheClock() {
  static ManualClock clock;
  return clock;
}

bool ManualNow(uint64_t* virtualMs) {
  ManualClock& c = TheClock();
  // Leaves `*virtualMs` untouched when the manual clock is off.
  if (!c.on.load()) return false;
  std::lock_guard<std::mutex> guard(c.lock);
  *virtualMs = c.now;
  return true;
}

// Moves the clock `ms` forward, running each action that falls due on the
// way with the clock standing at its moment and no lock held.
static void Advance(ManualClock& c, uint64_t ms) {
  std::unique_lock<std::mutex> guard(c.lock);
  // The target is fixed at the start, so an action that sleeps does not lengthen this advance.
  const uint64_t target = c.now + ms;
  while (!c.actions.empty() && c.actions.begin()->first <= target) {
    auto first = c.actions.begin();
    // An action whose moment has already passed runs now; the clock is not set back for it.
    if (first->first > c.now) c.now = first->first;
    // Taken out and erased before the lock is released, because the action may add or clear
    // actions and so invalidate the iterator.
    std::function<void()> action = std::move(first->second);
    c.actions.erase(first);
    // The action may read the clock, sleep or use files, and those calls take this lock
    // themselves. The loop then looks at the first entry afresh.
    guard.unlock();
    action();
    guard.lock();
  }
  // An action may have carried the clock past the target: in an advance from 0 to 100, an action
  // at 40 that sleeps 80 leaves it at 120, and it stays there.
  if (target > c.now) c.now = target;
}

bool AdvanceIfManual(uint32_t ms) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return false;
  Advance(c, ms);
  return true;
}

void UseManualClock(uint32_t timerMs, int64_t calendarSeconds) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  // Virtual time starts again at 0 and actions left from an earlier use are dropped, so moments
  // given to AtManualClock count from here.
  c.now = 0;
  c.timerStart = timerMs;
  c.calendarStart = calendarSeconds;
  c.actions.clear();
  c.on.store(true);
}

void UseRealClock() {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.on.store(false);
  // Actions still waiting are discarded without being run.
  c.actions.clear();
}

uint64_t ManualClockMs() {
  // Remains 0 when the manual clock is off.
  uint64_t virtualMs = 0;
  ManualNow(&virtualMs);
  return virtualMs;
}

void AdvanceManualClock(uint64_t ms) { Advance(TheClock(), ms); }

// Shifts what CalendarSeconds reads, backwards for a negative value, as when someone sets the
// system's clock. The timer, the monotonic counter and the waiting actions do not move.
void StepCalendar(int64_t seconds) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.calendarStart += seconds;
}

// The action runs on the thread whose sleep or advance reaches the moment. One given for a past
// moment runs at the next advance, even one of 0 ms.
void AtManualClock(uint64_t virtualMs, std::function<void()> action) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.actions.emplace(virtualMs, std::move(action));
}

}  // namespace faults

// ---- platform.h ----------------------------------------------------------------

using faults::Failure;
using faults::Machine;
using faults::TheMachine;

uint32_t TimerMilliseconds() {
  uint64_t virtualMs;
  if (faults::ManualNow(&virtualMs)) {
    // The sum is made in 64 bits and then cut to 32, which gives the wrap at 2^32: a start of
    // 4294967290 plus 10 ms reads 4.
    return static_cast<uint32_t>(faults::TheClock().timerStart + virtualMs);
  }
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t MonotonicNanoseconds() {
  uint64_t virtualMs;
  if (faults::ManualNow(&virtualMs)) {
    // One millisecond is 1000000 ns, so virtual time 5 reads 1000005000000.
    return faults::kManualMonotonicStart +
           static_cast<int64_t>(virtualMs) * 1000000;
  }
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t CalendarSeconds() {
  uint64_t virtualMs;
  if (faults::ManualNow(&virtualMs)) {
    faults::ManualClock& c = faults::TheClock();
    // ManualNow has released the lock by now, so taking it again cannot deadlock. It is needed
    // because StepCalendar may change `calendarStart` from another thread.
    std::lock_guard<std::mutex> guard(c.lock);
    // Only whole seconds count: at 1999 virtual ms the calendar has moved on by 1.
    return c.calendarStart + static_cast<int64_t>(virtualMs / 1000);
  }
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

int64_t CalendarMilliseconds() {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

void SleepMilliseconds(uint32_t ms) {
  // On the manual clock no real time passes: the sleep itself moves the clock and runs the actions
  // that fall due, on this thread.
  if (faults::AdvanceIfManual(ms)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The text is kept per thread, so a failure on one thread does not replace another's.
std::string LastErrorText() { return faults::lastFailure; }

void UseFineTimerForThisThread() {}
void ReleaseFineTimerForThisThread() {}

FileStatus RemoveFile(const std::string& path) {
  // The path goes in twice because a removal is recorded under `to`.
  return faults::ChangeName(faults::NameChange::kRemove, path, path);
}

FileStatus RenameFile(const std::string& from, const std::string& to) {
  return faults::ChangeName(faults::NameChange::kRename, from, to);
}

bool SyncParentDirectory(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  Failure failure;
  // A failed sync leaves the name changes pending, still open to loss.
  if (Strike(m, faults::kSyncDirectory, path, &failure)) return false;
  faults::DiskState& d = m.disk;
  const std::string directory = faults::DirectoryOf(path);
  std::vector<faults::NameChange> rest;
  // Makes the changes in this directory durable in their original order and keeps the others
  // waiting, also in order. A rename is assigned to the directory of its new name.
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
  if (Strike(m, faults::kOpen, path, &failure) || path.empty()) return -1;
  faults::DiskState& d = m.disk;
  faults::Names::iterator named = d.names.find(path);
  uint64_t id;
  if (named != d.names.end()) {
    id = named->second;
    if (mode == kOpenCreate) {
      // Truncating is a pending change like a write, so a power cut may bring the old content
      // back. Descriptors already open on the file see the truncation at once.
      faults::Change(d.files[id], {true, 0, std::string(), 0});
      faults::Step(m, "truncate " + path);
    }
  } else {
    if (mode != kOpenCreate || Refused(m, path, true)) return -1;
    id = d.nextFile++;
    d.files[id].created = CalendarSeconds();
    d.names[path] = id;
    // The new name is not durable yet: syncing the file alone does not save it, only
    // SyncParentDirectory does.
    d.pendingNames.push_back(
        {faults::NameChange::kCreate, std::string(), path, id});
    faults::Step(m, "create " + path);
  }
  const int fd = m.nextDescriptor++;
  m.descriptors[fd] = {id, path, 0, mode != kOpenRead};
  return fd;
}

bool CloseFile(int fd) {
  if (fd < 0) return true;
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr) return false;
  Failure failure;
  // The fault changes only the result; the descriptor is gone either way and must not be closed
  // again.
  const bool struck = Strike(m, faults::kClose, open->path, &failure);
  m.descriptors.erase(fd);
  return !struck;
}

int64_t SeekFile(int fd, int64_t offset) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr) return -1;
  Failure failure;
  // A position beyond the end is accepted; reads there return 0 and a write fills the gap with
  // zeros.
  if (Strike(m, faults::kSeek, open->path, &failure) || offset < 0) return -1;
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
  const bool struck = Strike(m, kind, open.path, &failure);
  // A short failure is no error to the caller: it goes on and returns fewer bytes.
  if (struck && failure != Failure::kShort) return -1;
  const std::string& content = m.disk.files.at(open.file).content;
  const uint64_t size = content.size();
  // The comparison guards the unsigned subtraction, which would wrap for a position beyond the
  // end.
  uint64_t count = at < size ? size - at : 0;
  if (count > n) count = n;
  // With 10 bytes in the file, a read of 20 at position 4 finds 6 and a short one returns 3. A
  // short read of a single byte returns 0, which looks like the end of the file.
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
  // Reads and writes share this one position, so a failed read must leave it where it was.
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
  if (count >= 0) open->position = offset + count;
  return count;
}

int64_t WriteFile(int fd, const void* buf, uint64_t n) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  faults::Descriptor* open = faults::Find(m, fd);
  if (open == nullptr || !open->writable) return -1;
  Failure failure;
  const bool struck = Strike(m, faults::kWrite, open->path, &failure);
  if (struck && failure != Failure::kShort) return -1;
  // A short write of 7 bytes stores the first 3 and returns 3, so the caller has to compare the
  // count with what it asked for.
  const uint64_t count = struck ? n / 2 : n;
  // Nothing is stored, so no pending change and no step is recorded.
  if (count == 0) return 0;
  faults::Change(m.disk.files.at(open->file),
                 {false, open->position,
                  std::string(static_cast<const char*>(buf), count), 0});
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
  if (Strike(m, faults::kSetLength, open->path, &failure)) return false;
  // Becomes pending like a write and can be lost without a SyncFile; the descriptor's position
  // does not move.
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
  // Counts unsynced changes too, as this is the length that reads see.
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
  // Only files have entries in `names`; a directory exists merely as a prefix of them.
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
  // The shift clears the top bits, so the stamp cannot be negative and be taken for the -1 of a
  // missing file. Writing the same bytes again leaves the stamp as it was.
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
  // After a failed sync the changes stay pending, so PowerCutOutcomes still tries losing them.
  if (Strike(m, faults::kSync, open->path, &failure)) return false;
  faults::File& file = m.disk.files.at(open->file);
  // Covers the bytes only. If the file's creation or rename is still pending, a power cut can lose
  // the name although its content is durable.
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
