/*
 * Accounts one camera's pictures in an export against the record of what it sent, and words the
 * result as report lines and JSON members. AccountCamera flattens the recorded passes into one
 * list of sent pictures, has JoinCamera match the shown ones to it, and cuts the withheld ranges
 * to the stretch the export covers. A pass in the results is an index into the account's passes,
 * which holds indexes into the camera's passes, so the writers go through both to reach the
 * recorded pass number. The account points at its SentCamera, which must outlive it.
 */
#include "rec_audit_sent.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "rec_tool.h"

namespace norv {

namespace {

// Items of a list shown on a report line; the JSON holds all.
constexpr size_t kShownItems = 10;

std::string RangeText(uint32_t from, uint32_t to) {
  return from == to ? Thousands(from) : Thousands(from) + "-" + Thousands(to);
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// "pass 2: 12, 30; pass 3: 7" for numbers labelled by pass.
std::string ByPass(const SentAccount& a, const std::vector<PassNumber>& n) {
  std::string out;
  for (size_t i = 0; i < n.size() && i < kShownItems; ++i) {
    // Compares with the entry before only, so the numbers of a pass must stand together to share
    // one label.
    const bool same = i > 0 && n[i - 1].pass == n[i].pass;
    if (!same) {
      out += i > 0 ? "; pass " : "pass ";
      out += std::to_string(a.camera->passes[a.passes[n[i].pass]].pass) + ": ";
    } else {
      out += ", ";
    }
    out += Thousands(n[i].number);
  }
  if (n.size() > kShownItems) out += ", ...";
  return out;
}

// `text` as a JSON string's contents.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// A comma goes wherever the digits still to come are a multiple of three: 1234567 gets one with
// six left and one with three left, giving 1,234,567.
std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

SentAccount AccountCamera(const SentCamera& camera,
                          const std::vector<ShownPicture>& shown) {
  SentAccount a;
  a.camera = &camera;
  uint32_t stream = UINT32_MAX;
  // Only the passes of the lowest stream number found are accounted; those of other streams are
  // left out.
  for (const SentPass& p : camera.passes) stream = std::min(stream, p.stream);
  for (uint32_t i = 0; i < camera.passes.size(); ++i) {
    if (camera.passes[i].stream == stream) a.passes.push_back(i);
  }
  // Each picture's time: its pass's start and its share of the time to the
  // next pass of the same device (unknown for a device's last pass).
  std::vector<SentPicture> sent;
  const int64_t origin = a.passes.empty() ? 0 : camera.passes[a.passes[0]].atMs;
  for (uint32_t k = 0; k < a.passes.size(); ++k) {
    const SentPass& p = camera.passes[a.passes[k]];
    double perPicture = -1;
    for (uint32_t j = k + 1; j < a.passes.size(); ++j) {
      const SentPass& q = camera.passes[a.passes[j]];
      if (q.device != p.device) continue;
      // The time is shared out only when the device's next recorded pass is also the next by
      // number, since a gap in the record would stretch it. 100 pictures from 0 ms to 4000 ms take
      // 0.04 s each, so picture 25 is at 1.0 s.
      if (q.pass == p.pass + 1 && p.pictures > 0) {
        perPicture = (q.atMs - p.atMs) / 1000.0 / p.pictures;
      }
      break;
    }
    for (const SentRange& r : p.ranges) {
      if (!r.sent) continue;
      for (uint32_t n = r.from; n <= r.to; ++n) {
        const double at =
            perPicture < 0 ? -1 : (p.atMs - origin) / 1000.0 + n * perPicture;
        sent.push_back(SentPicture{k, n, at});
        // Without this, a range ending at UINT32_MAX would wrap n to 0 and never end.
        if (n == UINT32_MAX) break;
      }
    }
  }
  a.join = JoinCamera(sent, shown);
  // With nothing matched there is no covered stretch, so the withheld list stays empty.
  if (!a.join.matched) return a;
  // Withheld ranges count from just after the sent picture before the
  // first one matched to just before the one after the last: the export
  // covers them as far as it can show anything.
  auto key = [](const SentPicture& p) {
    // The pass fills the upper half, so keys sort by pass first and number second.
    return uint64_t{p.pass} << 32 | p.number;
  };
  // With 40-49 and 60-69 sent and 60 matched first, lo is the key of 50: withheld 50-59 counts in
  // full and 30-39 drops out.
  const uint64_t lo = a.join.first > 0 ? key(sent[a.join.first - 1]) + 1 : 0;
  const uint64_t hi =
      a.join.last + 1 < sent.size() ? key(sent[a.join.last + 1]) - 1 : UINT64_MAX;
  for (uint32_t k = 0; k < a.passes.size(); ++k) {
    for (const SentRange& r : camera.passes[a.passes[k]].ranges) {
      if (r.sent) continue;
      const uint64_t base = uint64_t{k} << 32;
      const uint64_t from = std::max(base | r.from, lo);
      const uint64_t to = std::min(base | r.to, hi);
      if (from > to) continue;
      // The casts drop the pass half of the keys. That is exact because a range that survives the
      // test above starts and ends in pass k.
      a.withheld.push_back(WithheldRange{k, static_cast<uint32_t>(from),
                                         static_cast<uint32_t>(to), r.cause});
      a.withheldCount += to - from + 1;
    }
  }
  return a;
}

std::string SentReportLines(const SentAccount& a) {
  const JoinResult& j = a.join;
  const std::string camera = "camera " + std::to_string(a.camera->camera);
  if (!j.matched) {
    return camera + ": in the record of what was sent, none of its pictures "
                    "in the export\n";
  }
  // The map adds up the pictures of each cause and puts the causes in alphabetical order.
  std::map<std::string, uint64_t> causes;
  for (const WithheldRange& w : a.withheld) {
    causes[w.cause] += uint64_t{w.to} - w.from + 1;
  }
  std::string causeText;
  for (const auto& c : causes) {
    causeText += (causeText.empty() ? " (" : ", ") + c.first + " " +
                 Thousands(c.second);
  }
  if (!causeText.empty()) causeText += ")";
  std::string out = camera + ": sent " + Thousands(j.sent) + "; withheld " +
                    Thousands(a.withheldCount) + causeText +
                    "; lost by the server: " + Thousands(j.lostCount) +
                    "; doubled " + Thousands(j.doubled.size()) +
                    "; reordered " + Thousands(j.reordered.size()) +
                    "; broken " + Thousands(j.broken.size()) + "\n";
  // Withheld and lost ranges, one line per pass.
  for (size_t i = 0; i < a.withheld.size();) {
    const uint32_t k = a.withheld[i].pass;
    std::string line = "  withheld in pass " +
                       std::to_string(a.camera->passes[a.passes[k]].pass) + ":";
    size_t shown = 0;
    // This inner loop is what moves i on for the outer one. shown keeps counting past the limit,
    // so the dots are added just once while the rest of the pass is skipped.
    for (; i < a.withheld.size() && a.withheld[i].pass == k; ++i, ++shown) {
      if (shown < kShownItems) {
        line += (shown > 0 ? ", " : " ") +
                RangeText(a.withheld[i].from, a.withheld[i].to) + " " +
                a.withheld[i].cause;
      } else if (shown == kShownItems) {
        line += ", ...";
      }
    }
    out += line + "\n";
  }
  for (size_t i = 0; i < j.lost.size();) {
    const uint32_t k = j.lost[i].pass;
    const SentPass& p = a.camera->passes[a.passes[k]];
    std::string line = "  lost by the server in pass " +
                       std::to_string(p.pass) + " (began " + p.at + "):";
    size_t shown = 0;
    for (; i < j.lost.size() && j.lost[i].pass == k; ++i, ++shown) {
      if (shown < kShownItems) {
        line += (shown > 0 ? ", " : " ") + RangeText(j.lost[i].from, j.lost[i].to);
      } else if (shown == kShownItems) {
        line += ", ...";
      }
    }
    out += line + "\n";
  }
  if (!j.doubled.empty()) out += "  doubled: " + ByPass(a, j.doubled) + "\n";
  if (!j.reordered.empty()) {
    out += "  reordered: " + ByPass(a, j.reordered) + "\n";
  }
  for (size_t i = 0; i < j.broken.size() && i < kShownItems; ++i) {
    const BrokenPicture& b = j.broken[i];
    out += "  broken in pass " +
           std::to_string(a.camera->passes[a.passes[b.pass]].pass) +
           " between " + Thousands(b.after) + " and " + Thousands(b.before) +
           (b.atSeconds >= 0
                ? " at " + SecondsText(static_cast<int64_t>(b.atSeconds * 1000 +
                                                            0.5))
                : "") +
           "\n";
  }
  if (j.broken.size() > kShownItems) out += "  broken: ...\n";
  if (j.notSent > 0) {
    out += "  shown but never sent: " + Thousands(j.notSent) + "\n";
  }
  return out;
}

// Returns members without braces and with a leading comma, to be placed after others in a camera's
// object.
std::string SentJsonMembers(const SentAccount& a) {
  const JoinResult& j = a.join;
  auto passNumber = [&a](uint32_t k) {
    return std::to_string(a.camera->passes[a.passes[k]].pass);
  };
  std::string out = ", \"sent\": " + std::to_string(j.sent) + ", \"withheld\": [";
  for (size_t i = 0; i < a.withheld.size(); ++i) {
    const WithheldRange& w = a.withheld[i];
    out += std::string(i > 0 ? ", " : "") + "{\"from\": " +
           std::to_string(w.from) + ", \"to\": " + std::to_string(w.to) +
           ", \"cause\": \"" + JsonEscaped(w.cause) + "\", \"pass\": " + passNumber(w.pass) +
           "}";
  }
  out += "], \"lostByServer\": [";
  for (size_t i = 0; i < j.lost.size(); ++i) {
    out += std::string(i > 0 ? ", " : "") + "[" +
           std::to_string(j.lost[i].from) + ", " +
           std::to_string(j.lost[i].to) + "]";
  }
  out += "], \"broken\": [";
  for (size_t i = 0; i < j.broken.size(); ++i) {
    // A picture without a time gets null, so that -1 is not read as a time.
    const BrokenPicture& b = j.broken[i];
    out += std::string(i > 0 ? ", " : "") + "{\"pass\": " + passNumber(b.pass) +
           ", \"after\": " + std::to_string(b.after) +
           ", \"before\": " + std::to_string(b.before) + ", \"atSeconds\": " +
           (b.atSeconds >= 0 ? Seconds(b.atSeconds) : std::string("null")) +
           "}";
  }
  return out + "]";
}

}  // namespace norv
