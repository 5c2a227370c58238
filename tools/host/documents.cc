/*
 * Turns the XML text a plug-in sends into display lines and plain structs. SummarizeDocument
 * drives it: ParseXml checks nesting and parses, then each Devices element goes either to
 * ReadDevice, as a description, or to ReadStatus, as connection and motion reports. The TinyXML
 * tree lives only inside SummarizeDocument, so results hold copies rather than pointers into it.
 * ConditionLine works on plain log text instead and shares only the time suffix with the XML path.
 * No state is kept between calls.
 */
#include "documents.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace norv {

namespace {

// Refusing deep markup before parsing keeps TinyXML's recursive parser off
// long stacks.
bool TooDeep(const std::string& text) {
  // Counts open elements by scanning for '<', without parsing. A start tag adds a level unless it
  // closes itself, an end tag removes one: "<a><b/></a>" goes to 1, stays there at b, and returns
  // to 0.
  int depth = 0;
  // Written as i + 1 < size because size() - 1 would wrap around on an empty text.
  for (size_t i = 0; i + 1 < text.size(); i++) {
    if (text[i] != '<') continue;
    char next = text[i + 1];
    if (next == '/') {
      depth--;
    } else if (next != '?' && next != '!') {
      size_t close = text.find('>', i);
      // A tag that never closes cannot lead to deeper elements, so the malformed text is left for
      // the parser to report.
      if (close == std::string::npos) return false;
      // The limit itself is allowed: 100 open elements pass and the 101st is refused.
      if (text[close - 1] != '/' && ++depth > kMaxXmlDepth) return true;
    }
  }
  return false;
}

int IntAttribute(const TiXmlElement* e, const char* name, int fallback) {
  // Left unset on purpose: it is read only after success, so a missing attribute and one that is
  // not a number both give fallback.
  int value;
  return e->QueryIntAttribute(name, &value) == TIXML_SUCCESS ? value
                                                             : fallback;
}

std::string TextAttribute(const TiXmlElement* e, const char* name) {
  // Attribute returns null when the attribute is absent, and a std::string must not be built from
  // null.
  const char* value = e->Attribute(name);
  return value ? value : "";
}

// Children named name of parent, in document order.
template <typename F>
void ForEachChild(const TiXmlElement* parent, const char* name, F f) {
  if (!parent) return;
  for (const TiXmlElement* e = parent->FirstChildElement(name); e;
       e = e->NextSiblingElement(name))
    f(e);
}

std::string Hex(uint32_t value) {
  // The longest result, "0xFFFFFFFF", needs 11 bytes with its terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", value);
  return buf;
}

DeviceInfo ReadDevice(const TiXmlElement* device) {
  DeviceInfo info;
  info.number = IntAttribute(device, "Number", 0);
  info.enabled = IntAttribute(device, "Enabled", 1) != 0;
  info.address = TextAttribute(device, "ipAddress");
  // Channels are gathered by (kind, index) from Video/Audio inputs and the
  // Codec/Encoder channel elements, which the description keeps apart.
  std::map<std::pair<bool, int>, ChannelInfo> channels;
  // Finds or creates the channel, so either section of the description may mention it first and
  // the other fills in the rest. References into a std::map stay valid while later channels are
  // added.
  auto channel = [&](bool audio, int index) -> ChannelInfo& {
    ChannelInfo& c = channels[std::make_pair(audio, index)];
    c.device = info.number;
    c.audio = audio;
    c.index = index;
    return c;
  };
  const char* kinds[2] = {"Video", "Audio"};
  for (int k = 0; k < 2; k++) {
    ForEachChild(device, kinds[k], [&](const TiXmlElement* kind) {
      ForEachChild(kind, "Input", [&](const TiXmlElement* input) {
        int n;
        // Without a number there is no key to match the input with its encoder channel, so it is
        // skipped rather than filed under 0.
        if (input->QueryIntAttribute("Number", &n) != TIXML_SUCCESS) return;
        channel(k == 1, n).name = TextAttribute(input, "Name");
      });
    });
  }
  ForEachChild(device, "Codec", [&](const TiXmlElement* codec) {
    ForEachChild(codec, "Encoder", [&](const TiXmlElement* encoder) {
      const char* names[2] = {"Channel", "AudioChannel"};
      for (int k = 0; k < 2; k++) {
        ForEachChild(encoder, names[k], [&](const TiXmlElement* e) {
          int n;
          if (e->QueryIntAttribute("Number", &n) != TIXML_SUCCESS) return;
          // Here k is 1 for AudioChannel, matching the audio flag used for the inputs above; the
          // name set there is left untouched.
          ChannelInfo& c = channel(k == 1, n);
          c.id = static_cast<uint32_t>(IntAttribute(e, "ID", 0));
          c.standard = IntAttribute(e, "Standard", -1);
          c.width = IntAttribute(e, "Width", 0);
          c.height = IntAttribute(e, "Height", 0);
          c.sampleRate = IntAttribute(e, "SampleRate", 0);
          c.enabled = IntAttribute(e, "Enabled", 1) != 0;
        });
      }
    });
  });
  // The map orders its keys with false before true, then by index, which yields the
  // video-then-audio order that DeviceInfo promises.
  for (auto& entry : channels) {
    entry.second.deviceEnabled = info.enabled;
    info.channels.push_back(entry.second);
  }
  return info;
}

void ReadStatus(const TiXmlElement* devices, double atSeconds,
                DocumentSummary* out) {
  uint32_t module = static_cast<uint32_t>(IntAttribute(devices, "ID", 0));
  ForEachChild(devices, "Device", [&](const TiXmlElement* device) {
    int number = IntAttribute(device, "Number", 0);
    // One report: e carries Number and the flag attribute.
    auto report = [&](const TiXmlElement* e, const char* attribute,
                      std::vector<StatusChange>* list, const char* label,
                      const char* on, const char* off) {
      // An element without the flag attribute reports nothing; reading it as 0 would invent a
      // "disconnected" or "off" event.
      if (!e->Attribute(attribute)) return;
      StatusChange s;
      s.module = module;
      s.device = number;
      s.index = IntAttribute(e, "Number", 0);
      s.on = IntAttribute(e, attribute, 0) != 0;
      s.seconds = static_cast<uint32_t>(IntAttribute(e, "Time", 0));
      s.milliseconds = IntAttribute(e, "Milliseconds", 0);
      list->push_back(s);
      // The target list also picks the wording: motions speak of an input, connections of a video
      // channel, as in "motion: device 1 input 2 on".
      out->lines.push_back(std::string(label) + std::to_string(s.device) +
                           (list == &out->motions ? " input " : " video ") +
                           std::to_string(s.index) + (s.on ? on : off) +
                           (atSeconds >= 0 ? AtSecondsText(atSeconds) : ""));
    };
    ForEachChild(device, "Codec", [&](const TiXmlElement* codec) {
      ForEachChild(codec, "Encoder", [&](const TiXmlElement* encoder) {
        // Only Channel elements are read, so AudioChannel elements give no connection report.
        ForEachChild(encoder, "Channel", [&](const TiXmlElement* e) {
          report(e, "Connected", &out->connections, "status: device ",
                 " connected", " disconnected");
        });
      });
    });
    ForEachChild(device, "Video", [&](const TiXmlElement* video) {
      ForEachChild(video, "Input", [&](const TiXmlElement* e) {
        report(e, "Motion", &out->motions, "motion: device ", " on", " off");
      });
    });
  });
}

}  // namespace

bool ParseXml(const std::string& text, TiXmlDocument* doc,
              std::string* reason) {
  // Must come before Parse, since the recursion it prevents happens inside that call.
  if (TooDeep(text)) {
    *reason = "elements nested deeper than " + std::to_string(kMaxXmlDepth) +
              " levels";
    return false;
  }
  doc->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (!doc->Error()) return true;
  *reason = std::string(doc->ErrorDesc());
  // TinyXML counts rows from 1 and gives 0 when it has no position, in which case the description
  // stands alone.
  if (doc->ErrorRow() > 0)
    *reason = "line " + std::to_string(doc->ErrorRow()) + ", column " +
              std::to_string(doc->ErrorCol()) + ": " + *reason;
  return false;
}

std::string DescribeDevice(const DeviceInfo& device) {
  std::string out = std::to_string(device.number) + " (" +
                    (device.enabled ? "enabled" : "disabled") + ", " +
                    device.address;
  // The first channel follows a colon and later ones a comma; a device without channels ends right
  // after its address, as in "1 (enabled, /r#1.1.1)".
  const char* separator = ": ";
  for (const ChannelInfo& c : device.channels) {
    out += separator;
    separator = ", ";
    out += (c.audio ? "audio " : "video ") + std::to_string(c.index);
    if (!c.audio) {
      out += " '" + c.name + "' " + std::to_string(c.width) + "x" +
             std::to_string(c.height);
      if (c.standard >= 0) out += " std " + std::to_string(c.standard);
    } else {
      out += " " + std::to_string(c.sampleRate) + " Hz";
    }
    if (!c.enabled) out += " off";
  }
  return out + ")";
}

std::string LogLine(const std::string& text) { return "log: " + text; }

std::string AtSecondsText(double atSeconds) {
  char at[48];
  // An extremely large time is cut to fit the buffer, not written past it.
  std::snprintf(at, sizeof at, " (at %.3f s)", atSeconds);
  return at;
}

std::string ConditionLine(const std::string& text, double atSeconds) {
  static const char kFile[] = ".conditions line ";
  const size_t file = text.find(kFile);
  if (file == std::string::npos) return std::string();
  // The line without its final full stop, which the host's time replaces.
  const std::string line =
      !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1)
                                          : text;
  // Two forms count: the verb with a full stop at the very end, or the verb followed by " at "
  // anywhere after the file marker. Searching from the marker keeps a path that contains " begins
  // at " from matching.
  for (const char* verb : {" begins", " ends"}) {
    const std::string last = std::string(verb) + ".";
    const bool ends = text.size() > last.size() &&
                      text.compare(text.size() - last.size(), last.size(),
                                   last) == 0;
    if (ends ||
        text.find(std::string(verb) + " at ", file) != std::string::npos)
      return "condition: " + line + AtSecondsText(atSeconds);
  }
  return std::string();
}

DocumentSummary SummarizeDocument(const std::string& text, double atSeconds) {
  DocumentSummary out;
  TiXmlDocument doc;
  std::string reason;
  const TiXmlElement* root =
      ParseXml(text, &doc, &reason) ? doc.RootElement() : nullptr;
  // Unparsable text and a different root element look the same to the caller: wellFormed stays
  // false, there are no lines, and the parse reason is dropped.
  if (!root || root->ValueStr() != "Xarv") return out;
  out.wellFormed = true;

  ForEachChild(root, "Modules", [&](const TiXmlElement* modules) {
    ForEachChild(modules, "Module", [&](const TiXmlElement* m) {
      out.lines.push_back(
          "module: " + TextAttribute(m, "Name") + " " +
          TextAttribute(m, "Version") + " id " +
          Hex(static_cast<uint32_t>(IntAttribute(m, "ID", 0))));
    });
  });

  ForEachChild(root, "Devices", [&](const TiXmlElement* devices) {
    // A description names itself and lists devices with addresses; status
    // documents carry neither.
    bool description = devices->Attribute("Description") != nullptr;
    // One device with an address is enough to make the whole Devices element a description, and
    // its status attributes are then not read.
    for (const TiXmlElement* d = devices->FirstChildElement("Device"); d;
         d = d->NextSiblingElement("Device"))
      if (d->Attribute("ipAddress")) description = true;
    if (!description) {
      ReadStatus(devices, atSeconds, &out);
      return;
    }
    out.isDescription = true;
    // A document may hold several Devices elements that append to the same vector. With 2 devices
    // already stored and 1 added, first is 2 and this element's line says "1 device".
    size_t first = out.devices.size();
    ForEachChild(devices, "Device", [&](const TiXmlElement* d) {
      out.devices.push_back(ReadDevice(d));
    });
    size_t count = out.devices.size() - first;
    std::string line = "devices: " + std::to_string(count) +
                       (count == 1 ? " device" : " devices");
    for (size_t i = first; i < out.devices.size(); i++)
      line += (i == first ? ": " : "; ") + DescribeDevice(out.devices[i]);
    out.lines.push_back(line);
  });

  // A well-formed document that produced no line is shown whole, so it does not pass unnoticed.
  if (out.lines.empty()) out.lines.push_back("document: " + text);
  return out;
}

}  // namespace norv
