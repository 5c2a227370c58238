// Byte layouts of the four index file structures.  Each structure's fields
// are listed once, in a function template that a decoder and an encoder
// both walk.
#include <cstring>

#include "recording/ps_format.h"

namespace norv {
namespace {

// Reads little-endian fields at fixed offsets.
struct FieldGetter {
  const uint8_t* p;
  void U8(size_t o, uint8_t& v) const { v = p[o]; }
  void U16(size_t o, uint16_t& v) const {
    v = static_cast<uint16_t>(p[o] | p[o + 1] << 8);
  }
  void U32(size_t o, uint32_t& v) const {
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted left by 24
    // as a plain int would reach the sign bit.
    v = static_cast<uint32_t>(p[o]) | static_cast<uint32_t>(p[o + 1]) << 8 |
        static_cast<uint32_t>(p[o + 2]) << 16 |
        static_cast<uint32_t>(p[o + 3]) << 24;
  }
  void Bytes(size_t o, uint8_t* v, size_t n) const { std::memcpy(v, p + o, n); }
};

// Writes little-endian fields at fixed offsets.
struct FieldPutter {
  uint8_t* p;
  void U8(size_t o, const uint8_t& v) const { p[o] = v; }
  void U16(size_t o, const uint16_t& v) const {
    p[o] = static_cast<uint8_t>(v);
    p[o + 1] = static_cast<uint8_t>(v >> 8);
  }
  void U32(size_t o, const uint32_t& v) const {
    // Lowest byte first whatever the host's byte order: 0x00012345 is stored as 45 23 01 00.
    for (int i = 0; i < 4; ++i) p[o + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Bytes(size_t o, const uint8_t* v, size_t n) const {
    std::memcpy(p + o, v, n);
  }
};

// H is deduced as the plain struct for a decoder and as a const one for an encoder. FieldGetter
// takes mutable references and FieldPutter const ones, so one list serves both directions.
template <class F, class H>
void IndexHeaderFields(const F& f, H& h) {
  f.U32(0, h.version);
  f.U32(4, h.headerSize);
  f.U32(8, h.streamEntrySize);
  f.U32(12, h.recordEntrySize);
  f.U32(16, h.streamEntryCount);
  f.U32(20, h.recordCount);
  f.U16(24, h.firstDate);
  f.U16(26, h.lastDate);
  f.U32(28, h.firstTime);
  f.U32(32, h.lastTime);
  f.U32(36, h.segmentEntrySize);
  f.U32(40, h.segmentCount);
  // The list must leave no gap, since the encoder clears nothing first: 44 + 20 ends exactly at
  // kPSIndexHeaderSize, 64.
  f.Bytes(44, h.reserved, 20);
}

template <class F, class E>
void StreamEntryFields(const F& f, E& e) {
  f.U32(0, e.recordCount);
  f.U32(4, e.firstRecord);
  f.U32(8, e.lastRecord);
  f.U16(12, e.firstDate);
  f.U16(14, e.lastDate);
  f.U32(16, e.firstTime);
  f.U32(20, e.lastTime);
  f.U8(24, e.streamNumber);
  f.U8(25, e.flags);
  f.U8(26, e.mode);
  f.Bytes(27, e.reserved, 5);
}

template <class F, class E>
void RecordEntryFields(const F& f, E& e) {
  f.U8(0, e.streamIndex);
  f.U8(1, e.reserved0);
  f.U8(2, e.typeByte);
  f.U8(3, e.streamByte);
  f.U16(4, e.sizeUnits);
  f.U16(6, e.date);
  f.U32(8, e.timeOfDay);
  f.U32(12, e.position);
  f.U32(16, e.previous);
  f.U32(20, e.next);
  f.U16(24, e.keyDistance);
  f.U8(26, e.sizeHigh);
  // The reserved bytes fill the entry to 32. A new field has to be taken out of them, or the entry
  // would outgrow kPSRecordEntrySize.
  f.Bytes(27, e.reserved, 5);
}

template <class F, class E>
void SegmentEntryFields(const F& f, E& e) {
  f.U8(0, e.streamIndex);
  f.U8(1, e.flags);
  f.Bytes(2, e.reserved, 2);
  f.U16(4, e.firstDate);
  f.U16(6, e.lastDate);
  f.U32(8, e.firstTime);
  f.U32(12, e.lastTime);
}

}  // namespace

void DecodeIndexHeader(const uint8_t* in, PSIndexHeader* h) {
  IndexHeaderFields(FieldGetter{in}, *h);
}
void EncodeIndexHeader(const PSIndexHeader& h, uint8_t* out) {
  IndexHeaderFields(FieldPutter{out}, h);
}
void DecodeStreamEntry(const uint8_t* in, PSStreamEntry* e) {
  StreamEntryFields(FieldGetter{in}, *e);
}
void EncodeStreamEntry(const PSStreamEntry& e, uint8_t* out) {
  StreamEntryFields(FieldPutter{out}, e);
}
void DecodeRecordEntry(const uint8_t* in, PSRecordEntry* e) {
  RecordEntryFields(FieldGetter{in}, *e);
}
void EncodeRecordEntry(const PSRecordEntry& e, uint8_t* out) {
  RecordEntryFields(FieldPutter{out}, e);
}
void DecodeSegmentEntry(const uint8_t* in, PSSegmentEntry* e) {
  SegmentEntryFields(FieldGetter{in}, *e);
}
void EncodeSegmentEntry(const PSSegmentEntry& e, uint8_t* out) {
  SegmentEntryFields(FieldPutter{out}, e);
}

// The size is kept in 32-byte units, so its low five bits are dropped and it must be a multiple of
// 32. For 2,097,184 there are 65,537 units: sizeUnits keeps 1, sizeHigh gets 1, and
// RecordEntrySize rebuilds 1 << 21 | 1 << 5. That reads only bit 0 of sizeHigh, so sizes must stay
// below 2^22.
void SetRecordEntrySize(PSRecordEntry* e, uint32_t size) {
  e->sizeUnits = static_cast<uint16_t>((size >> 5) & 0xFFFF);
  e->sizeHigh = static_cast<uint8_t>(size >> 21);
}

PSIndexHeader NewIndexHeader() {
  PSIndexHeader h;
  // Clears the counts, dates and reserved bytes. LoadIndex takes a record count of 0 as the sign
  // to rebuild from the entries.
  std::memset(&h, 0, sizeof h);
  h.version = 1;
  // LoadIndex refuses an index whose header, stream or record entry size differs from these.
  h.headerSize = kPSIndexHeaderSize;
  h.streamEntrySize = kPSStreamEntrySize;
  h.recordEntrySize = kPSRecordEntrySize;
  h.streamEntryCount = kPSStreamCount;
  h.segmentEntrySize = kPSSegmentEntrySize;
  return h;
}

}  // namespace norv
