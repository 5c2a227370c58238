// Building and parsing the program stream map: big-endian fields at fixed
// offsets, every length from the file checked against the bytes left before
// it is used.
#include "recording/ps_map.h"

#include <cstring>

namespace norv {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void PutBe16(uint16_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A name in a 32-byte field, zero-padded, not terminated when 32 long.
void PutName(const char* name, uint8_t* field) {
  // Clearing first pads short names and leaves an all-zero field for a null name; strnlen stops at
  // 32, so a longer name is cut.
  std::memset(field, 0, 32);
  if (name) std::memcpy(field, name, strnlen(name, 32));
}

void BuildStreamEntry(const PSStreamHeader& h, uint8_t* e) {
  e[0] = h.streamType;
  e[1] = h.mpegStreamId;
  // The length leaves out the four bytes up to its own end, so 54 is stored; ParseStreamHeader
  // adds the 4 back.
  PutBe16(kPSStreamMapEntrySize - 4, e + 2);
  // Ids 0xE0 to 0xEF have bit 5 set, while 0xC0 to 0xCF have bits 5 and 4 clear.
  if (h.mpegStreamId & 0x30) {  // video
    e[4] = h.widthUnits;
    e[5] = h.heightUnits;
    e[6] = 0xFF;
    e[7] = 0xFF;
  } else {
    PutBe16(h.bufSizeSamples, e + 4);
    e[6] = static_cast<uint8_t>(h.sampleRate >> 8);
    // Bit 3 of the low rate byte carries the audio flag, so the rate itself must have that bit
    // clear: 8,000 is 1F 40, or 1F 48 with the flag.
    e[7] = static_cast<uint8_t>(h.sampleRate | (h.audioFlag ? 0x08 : 0x00));
  }
  e[8] = h.attr0;
  e[9] = h.attr1;
  std::memcpy(e + 10, h.attrBlock, 16);
  PutName(h.name, e + 26);
}

}  // namespace

void BuildProgramStreamMap(const PSFileInfo& info,
                           const PSStreamHeader* headers, uint8_t* m) {
  std::memset(m, 0, kPSMapSize);
  m[2] = 0x01;
  m[3] = 0xBC;
  PutBe16(kPSMapBodyMax, m + 4);
  m[6] = 0xE2;
  m[7] = 0xFF;
  PutBe16(kPSProgramInfoSize, m + kMapProgramInfoLength);
  uint8_t* pi = m + kMapProgramInfo;
  std::memset(pi, 0xFF, 8);
  std::memcpy(pi + 8, info.infoBytes, 4);
  std::memcpy(pi + 12, info.attrBlock, 16);
  PutName(info.name, pi + 28);
  pi[60] = 2;
  // The table length takes the two bytes after the program info (10 + 94 = 104). The 32 entries of
  // 58 bytes then run from 106 to 1,962, the end of the map.
  PutBe16(kPSStreamCount * kPSStreamMapEntrySize, m + kMapStreamEntries - 2);
  for (int i = 0; i < kPSStreamCount; ++i)
    BuildStreamEntry(headers[i], m + kMapStreamEntries + i * kPSStreamMapEntrySize);
}

int ParseStreamHeader(const uint8_t* map, size_t len, uint32_t i,
                      PSStreamHeader* h) {
  // The length test comes first, so that map[3] and the program info length are read only when
  // held.
  if (len < kMapProgramInfo || map[3] != 0xBC || i >= kPSStreamCount)
    return kPSErrInvalid;
  const size_t e0 = kMapProgramInfo + Be16(map + kMapProgramInfoLength);
  if (e0 + 6 > len) return kPSErrInvalid;
  // The first entry's length sets the stride for all 32. With the writer's map e0 is 104 and z is
  // 58, so entry 16 starts at 106 + 928 = 1,034.
  const size_t z = 4 + static_cast<size_t>(Be16(map + e0 + 4));
  const size_t start = e0 + 2 + i * z;
  // Every entry, and the eight bytes read from entry i, lie within the copy.
  if (e0 + 2 + kPSStreamCount * z > len || start + 8 > len)
    return kPSErrInvalid;
  const uint8_t* e = map + start;
  h->streamType = e[0];
  h->mpegStreamId = e[1];
  if (i < kPSVideoStreamCount) {
    h->widthUnits = e[4];
    h->heightUnits = e[5];
  } else {
    h->bufSizeSamples = Be16(e + 4);
    // Both bytes FF or both 0 stand for no stated rate, and 8,000 Hz is assumed.
    if ((e[6] == 0xFF && e[7] == 0xFF) || (e[6] == 0 && e[7] == 0)) {
      h->sampleRate = 8000;
      h->audioFlag = 0;
    } else {
      h->sampleRate = static_cast<uint16_t>(e[6] << 8 | (e[7] & 0xF7));
      h->audioFlag = (e[7] >> 3) & 1;
    }
  }
  // Shorter entries end before the attributes, and h's attribute fields then keep what the caller
  // had in them.
  if (z >= 26) {
    h->attr0 = e[8];
    h->attr1 = e[9];
    std::memcpy(h->attrBlock, e + 10, 16);
  }
  // Points into the map copy, so it lasts only as long as those bytes and has no terminator when
  // the name fills its 32 bytes.
  h->name = z >= 58 ? reinterpret_cast<const char*>(e + 26) : nullptr;
  return kPSOk;
}

int ParseFileInfo(const uint8_t* map, size_t len, PSFileInfo* info) {
  if (len < kMapProgramInfo || map[3] != 0xBC) return kPSErrInvalid;
  const size_t infoLen = Be16(map + kMapProgramInfoLength);
  if (infoLen < 28 || kMapProgramInfo + (infoLen < 72 ? infoLen : 72) > len)
    return kPSErrInvalid;
  std::memcpy(info->infoBytes, map + kMapFileInfoBytes, 4);
  std::memcpy(info->attrBlock, map + kMapFileAttrBlock, 16);
  info->name = infoLen >= 70 ? reinterpret_cast<const char*>(map + kMapFileName)
                             : nullptr;
  info->reserved = infoLen >= 72 ? map[71] : 0;
  return kPSOk;
}

}  // namespace norv
