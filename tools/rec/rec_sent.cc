/*
 * Parses the JSON lines of the sent record and builds each camera's passes from them. AddText cuts
 * a file's text into lines and hands them to AddLine, which parses a line into a flat map, checks
 * it against what earlier lines set up, and only then changes the record. devices_ links a device
 * number to its camera and passes and outlives a file, so files must come in the order they were
 * written. Finish comes last: it sorts the passes, adds the notes and empties the record.
 */
#include "rec_sent.h"

#include <algorithm>
#include <utility>

#include "rec_options.h"

namespace norv {

namespace {

// One value of a line's object: a string or an integer.
struct JsonValue {
  bool isString = false;
  std::string text;
  int64_t number = 0;
};
typedef std::map<std::string, JsonValue> JsonObject;

// Reads a JSON string at text[*pos] (the opening quote).  Escapes \uXXXX
// outside ASCII become UTF-8; surrogate pairs are kept as two code points,
// which no key or value the audit compares holds.
bool ReadString(const std::string& text, size_t* pos, std::string* out) {
  // On success *pos ends just past the closing quote; on failure it stays wherever reading
  // stopped, so ParseObject gives up the whole line.
  if (*pos >= text.size() || text[*pos] != '"') return false;
  ++*pos;
  out->clear();
  while (*pos < text.size()) {
    const char c = text[(*pos)++];
    if (c == '"') return true;
    // JSON forbids raw control characters in a string. The cast keeps bytes from 0x80 up, negative
    // where char is signed, from failing this test.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (*pos >= text.size()) return false;
    const char e = text[(*pos)++];
    switch (e) {
      case '"': case '\\': case '/': *out += e; break;
      case 'b': *out += '\b'; break;
      case 'f': *out += '\f'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'u': {
        if (*pos + 4 > text.size()) return false;
        uint32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = text[(*pos)++];
          const int d = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
          if (d < 0) return false;
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        if (cp < 0x80) {
          *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          *out += static_cast<char>(0xC0 | (cp >> 6));
          *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          *out += static_cast<char>(0xE0 | (cp >> 12));
          *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// An integer of at most 18 digits, optionally negative.
bool ReadInteger(const std::string& text, size_t* pos, int64_t* out) {
  bool negative = false;
  if (*pos < text.size() && text[*pos] == '-') {
    negative = true;
    ++*pos;
  }
  int64_t v = 0;
  int digits = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    // Eighteen digits stay below 10^18, well inside int64_t, so neither the sum nor the negation
    // can overflow.
    if (++digits > 18) return false;
    v = v * 10 + (text[(*pos)++] - '0');
  }
  // A lone minus sign, true, null or a nested object ends here with no digits. A fraction such as
  // 1.5 passes as 1, and ParseObject then refuses the point where it expects a comma or brace.
  if (digits == 0) return false;
  *out = negative ? -v : v;
  return true;
}

// Taking \r as space lets a line that ends in CRLF parse; \n needs no case, since AddText cuts the
// text there.
void SkipSpace(const std::string& text, size_t* pos) {
  while (*pos < text.size() &&
         (text[*pos] == ' ' || text[*pos] == '\t' || text[*pos] == '\r')) {
    ++*pos;
  }
}

// A flat object of string and integer values, nothing after it.
bool ParseObject(const std::string& line, JsonObject* out) {
  size_t pos = 0;
  SkipSpace(line, &pos);
  if (pos >= line.size() || line[pos++] != '{') return false;
  SkipSpace(line, &pos);
  if (pos < line.size() && line[pos] == '}') {
    ++pos;
  } else {
    // A comma commits the loop to another key, so {"a":1,} fails in ReadString. A key given twice
    // keeps its last value.
    for (;;) {
      std::string key;
      SkipSpace(line, &pos);
      if (!ReadString(line, &pos, &key)) return false;
      SkipSpace(line, &pos);
      if (pos >= line.size() || line[pos++] != ':') return false;
      SkipSpace(line, &pos);
      JsonValue v;
      if (pos < line.size() && line[pos] == '"') {
        v.isString = true;
        if (!ReadString(line, &pos, &v.text)) return false;
      } else if (!ReadInteger(line, &pos, &v.number)) {
        return false;
      }
      (*out)[key] = std::move(v);
      SkipSpace(line, &pos);
      if (pos >= line.size()) return false;
      const char c = line[pos++];
      if (c == '}') break;
      if (c != ',') return false;
    }
  }
  SkipSpace(line, &pos);
  return pos == line.size();
}

// The integer `key` within [0, max], or false.
bool Unsigned(const JsonObject& o, const char* key, uint64_t max,
              uint64_t* out) {
  // A missing key, a string and a number out of range give the same false and leave *out as it
  // was. A caller that must tell absent from wrong asks o.count first, as AddLine does for the
  // camera number.
  const auto it = o.find(key);
  if (it == o.end() || it->second.isString || it->second.number < 0 ||
      static_cast<uint64_t>(it->second.number) > max) {
    return false;
  }
  *out = static_cast<uint64_t>(it->second.number);
  return true;
}

bool Text(const JsonObject& o, const char* key, std::string* out) {
  const auto it = o.find(key);
  if (it == o.end() || !it->second.isString) return false;
  *out = it->second.text;
  return true;
}

// The largest uint32_t, so AddLine's casts of numbers checked against it lose nothing.
constexpr uint64_t kMaxNumber = 0xFFFFFFFFu;
// A pass holds at most as many pictures as the frame code can number.
constexpr uint64_t kMaxPictures = uint64_t{1} << 28;

}  // namespace

// Each return of false comes before any change to record_ or devices_, so a refused line leaves no
// trace. AddText relies on this when it drops a torn last line and keeps the rest.
bool CSentReader::AddLine(const std::string& line, std::string* problem) {
  JsonObject o;
  if (!ParseObject(line, &o)) {
    *problem = "not a flat JSON object of strings and integers";
    return false;
  }
  std::string kind;
  if (!Text(o, "kind", &kind)) {
    *problem = "no \"kind\"";
    return false;
  }
  if (kind == "session" || kind == "end") return true;
  uint64_t device = 0;
  if (!Unsigned(o, "device", kMaxNumber, &device)) {
    if (kind != "start" && kind != "pass" && kind != "sent" &&
        kind != "withheld" && kind != "condition") {
      return true;  // a kind of a later writer
    }
    *problem = "no \"device\" number";
    return false;
  }
  const uint32_t dev = static_cast<uint32_t>(device);
  if (kind == "start") {
    Start s;
    uint64_t camera = device;
    if (o.count("camera") != 0 && !Unsigned(o, "camera", kMaxNumber, &camera)) {
      *problem = "\"camera\" is not a number";
      return false;
    }
    s.camera = static_cast<uint32_t>(camera);
    Text(o, "recording", &s.recording);
    // Makes the camera's entry even if no pass follows, so a camera that started and sent nothing
    // still appears in the record.
    record_.cameras[s.camera].camera = s.camera;
    // Replaces the device's earlier start together with its index of passes: pass numbers begin
    // again with each start, and a range must not find a pass of the previous one. The passes
    // already gathered stay in record_.
    devices_[dev] = std::move(s);
    return true;
  }
  const auto started = devices_.find(dev);
  if (kind == "condition") {
    // The fields of a condition are optional and keep their defaults when absent. Unlike a range,
    // a condition is kept even when its device has no start line.
    SentCondition c;
    uint64_t number = 0;
    c.device = dev;
    if (Unsigned(o, "line", kMaxNumber, &number)) {
      c.line = static_cast<uint32_t>(number);
    }
    Text(o, "condition", &c.condition);
    Text(o, "event", &c.event);
    Text(o, "at", &c.at);
    const auto clock = o.find("clock");
    if (clock != o.end() && !clock->second.isString) {
      c.clock = clock->second.number;
    }
    const uint32_t camera =
        started != devices_.end() ? started->second.camera : dev;
    record_.cameras[camera].camera = camera;
    record_.cameras[camera].conditions.push_back(std::move(c));
    return true;
  }
  if (kind != "pass" && kind != "sent" && kind != "withheld") return true;
  uint64_t stream = 0, pass = 0;
  if (!Unsigned(o, "stream", kMaxNumber, &stream) ||
      !Unsigned(o, "pass", kMaxNumber, &pass)) {
    *problem = "no \"stream\" and \"pass\" numbers";
    return false;
  }
  const std::pair<uint32_t, uint32_t> key(static_cast<uint32_t>(stream),
                                          static_cast<uint32_t>(pass));
  if (kind == "pass") {
    SentPass p;
    uint64_t pictures = 0;
    if (!Text(o, "at", &p.at) || !ParseStartTime(p.at, &p.atMs)) {
      *problem = "no calendar time \"at\"";
      return false;
    }
    if (!Unsigned(o, "pictures", kMaxPictures, &pictures)) {
      *problem = "no count of \"pictures\" (at most 2^28)";
      return false;
    }
    p.device = dev;
    p.stream = key.first;
    p.pass = key.second;
    p.pictures = static_cast<uint32_t>(pictures);
    if (started == devices_.end()) {
      // A device whose start line is not in the record: its number stands
      // for the camera.
      devices_[dev].camera = dev;
    }
    // Looked up afresh, because `started` is still the end iterator when the entry was made just
    // above.
    Start& s = devices_[dev];
    p.recording = s.recording;
    SentCamera& camera = record_.cameras[s.camera];
    camera.camera = s.camera;
    // The size before the push is the new pass's index. An index survives the vector's growth,
    // which a pointer would not, and holds until Finish sorts.
    s.passes[key] = camera.passes.size();
    camera.passes.push_back(std::move(p));
    return true;
  }
  uint64_t from = 0, to = 0;
  if (!Unsigned(o, "from", kMaxNumber, &from) ||
      !Unsigned(o, "to", kMaxNumber, &to) || from > to) {
    *problem = "no picture range \"from\"..\"to\"";
    return false;
  }
  SentRange r;
  r.from = static_cast<uint32_t>(from);
  r.to = static_cast<uint32_t>(to);
  r.sent = kind == "sent";
  // A sent range keeps an empty cause, so the comparison of causes below cannot hold two sent
  // ranges apart.
  if (!r.sent && !Text(o, "cause", &r.cause)) {
    *problem = "a withheld range without its \"cause\"";
    return false;
  }
  if (started == devices_.end() ||
      started->second.passes.count(key) == 0) {
    ++orphanLines_;
    return true;
  }
  const auto at = started->second.passes.find(key);
  SentPass& p = record_.cameras[started->second.camera].passes[at->second];
  // Numbers count from 0: a pass of 100 pictures takes ranges up to 99, and one of 0 pictures
  // takes none.
  if (r.to >= p.pictures) {
    *problem = "pictures " + std::to_string(r.from) + "-" +
               std::to_string(r.to) + " beyond the pass's " +
               std::to_string(p.pictures);
    return false;
  }
  // Ranges may leave holes but not overlap: after 0-9, the range 9-12 is refused and 15-20
  // accepted.
  if (!p.ranges.empty() && r.from <= p.ranges.back().to) {
    *problem = "range " + std::to_string(r.from) + "-" + std::to_string(r.to) +
               " not after the pass's earlier ranges";
    return false;
  }
  SentRange* last = p.ranges.empty() ? nullptr : &p.ranges.back();
  // Sent 0-9 followed by sent 10-19 becomes one range 0-19. The addition cannot wrap, since
  // last->to is below the pass's picture count, at most 2^28.
  if (last != nullptr && last->to + 1 == r.from && last->sent == r.sent &&
      last->cause == r.cause) {
    last->to = r.to;
  } else {
    p.ranges.push_back(std::move(r));
  }
  return true;
}

bool CSentReader::AddText(const std::string& name, const std::string& text,
                          std::string* error) {
  size_t at = 0;
  uint64_t number = 0;
  bool torn = false;
  while (at < text.size()) {
    ++number;
    const size_t end = text.find('\n', at);
    const bool last = end == std::string::npos || end + 1 == text.size();
    const size_t stop = end == std::string::npos ? text.size() : end;
    std::string problem;
    // Checked before substr, so an overlong line is neither copied nor parsed. A line without its
    // newline is not parsed either, even if it looks complete.
    if (stop - at > kSentLineLimit) {
      problem = "longer than " + std::to_string(kSentLineLimit) + " bytes";
    } else if (end == std::string::npos) {
      problem = "no line end";
    } else if (!AddLine(text.substr(at, stop - at), &problem)) {
      // problem set
    } else {
      problem.clear();
    }
    if (!problem.empty()) {
      // Whatever its problem, the last line is dropped; the same problem on an earlier line fails
      // the file.
      if (!last) {
        *error = name + " line " + std::to_string(number) + ": " + problem;
        return false;
      }
      torn = true;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (torn) {
    ++tornFiles_;
    lastTorn_ = name + " line " + std::to_string(number);
  }
  return true;
}

SentRecord CSentReader::Finish() {
  for (auto& c : record_.cameras) {
    // Stable, so passes that begin in the same millisecond keep the record's order.
    std::stable_sort(c.second.passes.begin(), c.second.passes.end(),
                     [](const SentPass& a, const SentPass& b) {
                       return a.atMs < b.atMs;
                     });
  }
  if (tornFiles_ > 0) {
    record_.notes.push_back(
        "the record's last line was torn (" + lastTorn_ +
        (tornFiles_ > 1 ? " and " + std::to_string(tornFiles_ - 1) +
                              " more file" + (tornFiles_ > 2 ? "s" : "")
                        : std::string()) +
        "), as a power cut leaves it; it was left out");
  }
  if (orphanLines_ > 0) {
    record_.notes.push_back(
        std::to_string(orphanLines_) +
        " line(s) of passes whose beginning is not in the record were left "
        "out");
  }
  // The sort may have moved passes, so the indexes kept here no longer hold.
  devices_.clear();
  SentRecord out = std::move(record_);
  record_ = SentRecord();
  return out;
}

}  // namespace norv
