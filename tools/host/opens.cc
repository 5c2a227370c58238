/*
 * Turns the plug-in's log lines into a verdict per configured device. Note files a recognised line
 * under its exact path text, in a set of opened paths or a map of failures, both guarded by one
 * mutex. DeviceOutcomes looks up each device by the path part of its address and adds its frame
 * counts, so only lines noted before that call have a say. NeverOpenedFailures words what is left.
 */
#include "opens.h"

#include <cstring>

namespace norv {

namespace {

const char kOpened[] = "Opened ";
const char kNotOurs[] = " is not a quorvane recording (";
// The tail of a failure line that stands for many.
const char kTried[] = "; tried ";
const char kTriedEnd[] = " since the last such line.";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The size check comes first because text.size() - n would wrap for a shorter text and make
// compare throw.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The recording path of a device address: the text before its '#', as the
// plug-in reads it.
std::string PathOf(const std::string& address) {
  return address.substr(0, address.find('#'));
}

}  // namespace

bool ReadFailedOpen(const std::string& line, std::string* path,
                    std::string* failure) {
  std::string text = line;
  if (EndsWith(line, kTriedEnd)) {
    const size_t tried = line.rfind(kTried);
    // "Failed to open a.ps (error 2); tried 5 times..." becomes "Failed to open a.ps (error 2).",
    // the same text as the unrepeated line.
    if (tried != std::string::npos) text = line.substr(0, tried) + ".";
  }
  if (!EndsWith(text, ".")) return false;
  for (const char* prefix : {"Failed to open ", "Failed to read headers in "}) {
    if (!StartsWith(text, prefix)) continue;
    // The number is the last "(error N" of the line: a path may hold the
    // same text.
    const size_t start = std::strlen(prefix);
    const size_t error = text.rfind(" (error ");
    // In "Failed to open (error 2)." the match begins inside the prefix; without this test the
    // length below would wrap.
    if (error == std::string::npos || error < start) return false;
    *path = text.substr(start, error - start);
    *failure = text;
    return true;
  }
  const size_t notOurs = text.find(kNotOurs);
  if (notOurs == std::string::npos) return false;
  *path = text.substr(0, notOurs);
  *failure = text;
  return true;
}

bool ReadOpened(const std::string& line, std::string* path) {
  const size_t start = std::strlen(kOpened);
  // At least one character must stand between prefix and full stop: "Opened ." is refused, "Opened
  // a.ps." gives a.ps.
  if (line.size() <= start + 1 || !StartsWith(line, kOpened) ||
      !EndsWith(line, "."))
    return false;
  *path = line.substr(start, line.size() - start - 1);
  return true;
}

void RecordingOpens::Note(const std::string& line) {
  std::string path, failure;
  if (ReadOpened(line, &path)) {
    std::lock_guard<std::mutex> hold(lock_);
    opened_.insert(path);
  } else if (ReadFailedOpen(line, &path, &failure)) {
    std::lock_guard<std::mutex> hold(lock_);
    // A newer failure replaces the older one, but a path in opened_ stays there, so a later
    // failure does not undo an opening.
    failures_[path] = failure;
  }
}

bool RecordingOpens::Opened(const std::string& path, std::string* failure) {
  std::lock_guard<std::mutex> hold(lock_);
  if (opened_.count(path) != 0) return true;
  auto it = failures_.find(path);
  *failure = it == failures_.end() ? std::string() : it->second;
  return false;
}

std::vector<DeviceOutcome> DeviceOutcomes(
    const std::vector<DeviceInfo>& devices,
    const std::vector<ChannelFigures>& figures, RecordingOpens* opens) {
  std::vector<DeviceOutcome> out;
  for (const DeviceInfo& device : devices) {
    DeviceOutcome outcome;
    outcome.number = device.number;
    outcome.address = device.address;
    for (const ChannelFigures& f : figures)
      if (f.row.device == device.number) outcome.frames += f.row.frames.frames;
    // Opened comes first so that it fills in the failure; frames can still overrule it, and the
    // reason is then cleared.
    outcome.opened = opens->Opened(PathOf(device.address), &outcome.failure) ||
                     outcome.frames > 0;
    if (outcome.opened) outcome.failure.clear();
    out.push_back(outcome);
  }
  return out;
}

std::vector<std::string> NeverOpenedFailures(
    const std::vector<DeviceOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const DeviceOutcome& d : outcomes)
    if (!d.opened)
      out.push_back("device " + std::to_string(d.number) + " (" + d.address +
                    ") never opened");
  return out;
}

}  // namespace norv
