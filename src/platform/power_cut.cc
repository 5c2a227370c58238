// PowerCutOutcomes: every disk a restart may find after a power cut, from
// the pending name changes and each file's pending data (see
// platform_faults.h for the cases).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fake_disk.h"
#include "platform/platform_faults.h"

namespace norv {
namespace platform {
namespace faults {

namespace {

// Beyond this many pending name changes a power cut keeps only in-order
// prefixes of them instead of every subset.
constexpr size_t kMaxSubsetNameChanges = 10;
// Beyond this many pending changes of one file only a few losses are
// tried: none kept, half kept, all kept, a torn middle write, zeros.
constexpr size_t kMaxPrefixDataChanges = 16;

// One way a power cut may leave a file's bytes.
struct DataChoice {
  std::string what;
  std::string content;
};

std::string Replayed(const File& file, size_t count, size_t tornHalf = 0) {
  std::string bytes = file.durable;
  for (size_t i = 0; i < count; ++i) Apply(file.pending[i], bytes);
  if (tornHalf != 0) {
    DataChange torn = file.pending[count];
    torn.bytes.resize(torn.bytes.size() / 2);
    Apply(torn, bytes);
  }
  return bytes;
}

std::vector<DataChoice> DataChoices(const File& file, const std::string& name) {
  const size_t n = file.pending.size();
  if (n == 0) return {{std::string(), file.content}};
  const std::string of = " of " + std::to_string(n) + " changes";
  std::vector<DataChoice> choices;
  choices.push_back({name + ": pending data lost", file.durable});
  std::vector<size_t> kept;
  if (n <= kMaxPrefixDataChanges) {
    for (size_t k = 1; k < n; ++k) kept.push_back(k);
  } else {
    kept.push_back(n / 2);
  }
  for (size_t k : kept) {
    choices.push_back({name + ": first " + std::to_string(k) + of + " kept",
                       Replayed(file, k)});
  }
  choices.push_back({name + ": all" + of + " kept", file.content});
  for (size_t k = 0; k < n; ++k) {
    const DataChange& c = file.pending[k];
    if (c.setLength || c.bytes.size() < 2) continue;
    if (n > kMaxPrefixDataChanges && k != n / 2) continue;
    choices.push_back({name + ": first " + std::to_string(k) + of +
                           " kept, the next torn (its first half)",
                       Replayed(file, k, 1)});
  }
  std::string zeros = file.durable;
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
    key += named.first + '\0' + std::to_string(content.size()) + ':' + content;
  }
  return key;
}

// The kept name changes of each case of a power cut.
std::vector<std::vector<bool>> NameChoices(size_t n) {
  std::vector<std::vector<bool>> choices;
  if (n <= kMaxSubsetNameChanges) {
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      std::vector<bool> keep(n);
      for (size_t i = 0; i < n; ++i) keep[i] = (mask >> i) & 1;
      choices.push_back(keep);
    }
  } else {
    for (size_t k = 0; k <= n; ++k) {
      std::vector<bool> keep(n, false);
      for (size_t i = 0; i < k; ++i) keep[i] = true;
      choices.push_back(keep);
    }
  }
  return choices;
}

}  // namespace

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
      bool listed = false;
      for (uint64_t id : ids) listed = listed || id == named.second;
      if (listed) continue;
      ids.push_back(named.second);
      choices.push_back(DataChoices(d.files.at(named.second), named.first));
    }
    std::vector<size_t> pick(ids.size(), 0);
    for (;;) {
      std::shared_ptr<DiskState> after = std::make_shared<DiskState>();
      after->names = after->durableNames = names;
      after->nextFile = d.nextFile;
      after->directories = d.directories;
      std::string described = what;
      for (size_t j = 0; j < ids.size(); ++j) {
        const DataChoice& c = choices[j][pick[j]];
        File& f = after->files[ids[j]];
        f.content = f.durable = c.content;
        f.created = d.files.at(ids[j]).created;
        if (!c.what.empty()) described += "; " + c.what;
      }
      if (seen.insert(Key(*after)).second) {
        outcomes.push_back({described, after});
      }
      size_t j = 0;
      while (j < pick.size() && ++pick[j] == choices[j].size()) pick[j++] = 0;
      if (j == pick.size()) break;
    }
  }
  return outcomes;
}

}  // namespace faults
}  // namespace platform
}  // namespace norv
