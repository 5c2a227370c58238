/*
 * Rewrites the frame rate stored in the H.264 sequence parameter sets of a frame held in start
 * code form. SetH264Timing splits the frame into units, strips the escape bytes from each
 * parameter set and has FindH264Timing walk its fields to the bit where the timing values lie. It
 * then overwrites those bits in place, escapes the payload again and splices it between untouched
 * stretches of the input. Only timing that is already present gets replaced; none is inserted.
 */
#include "rec_h264_timing.h"

#include <cstdint>
#include <utility>

namespace norv {

namespace {

constexpr int kNalSps = 7;

// Bits of an RBSP, read from the front; reading past the end sets `over`.
class RbspBits {
 public:
  RbspBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Takes the highest bit of a byte first: position 10 is byte 1, shifted right by 5. Past the end
  // it returns 0 without advancing, so loops that wait for a 1 must also test `over`.
  uint32_t Bit() {
    if (pos_ >= size_ * 8) {
      over = true;
      return 0;
    }
    uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | Bit();
    return v;
  }
  // ue(v); at most 31 leading zeros.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && !over) {
      if (++zeros > 31) {
        over = true;
        return 0;
      }
    }
    // Bits 00101 give two zeros, then 3 + 1 = 4.
    return zeros == 0 ? 0 : (1u << zeros) - 1 + Bits(zeros);
  }
  // A signed code is as long as an unsigned one, so skipping it needs no sign conversion.
  void Se() { Ue(); }
  size_t pos() const { return pos_; }
  bool over = false;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

bool HighProfile(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(RbspBits* b, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !b->over; ++j) {
    // Once `next` is 0 the remaining entries are not coded, so no more bits may be read for them.
    if (next != 0) {
      // delta_scale se(v), in -128..127
      uint32_t k = b->Ue();
      int delta = (k & 1) ? static_cast<int>((k + 1) / 2)
                          : -static_cast<int>(k / 2);
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// The NAL units of a frame in start code form: [begin, end) of each
// unit's bytes after its start code.
std::vector<std::pair<size_t, size_t>> Units(const uint8_t* d, size_t size) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t i = 0;
  size_t begin = SIZE_MAX;
  while (i + 3 <= size) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (begin != SIZE_MAX) {
        // Zeros before a start code are left out of the unit, but SetH264Timing still copies them
        // from the input because it resumes at this end.
        size_t end = i;
        while (end > begin && d[end - 1] == 0) --end;  // zero_byte
        units.emplace_back(begin, end);
      }
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin != SIZE_MAX && begin < size) units.emplace_back(begin, size);
  return units;
}

// The RBSP of a unit's payload (after its header byte).
std::vector<uint8_t> Unescape(const uint8_t* d, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    // Drops the 3 of 00 00 03 and counts zeros afresh after it.
    if (zeros >= 2 && d[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = d[i] == 0 ? zeros + 1 : 0;
    out.push_back(d[i]);
  }
  return out;
}

void AppendEscaped(const std::vector<uint8_t>& rbsp,
                   std::vector<uint8_t>* out) {
  int zeros = 0;
  for (uint8_t c : rbsp) {
    // The bytes 00 00 00 01 become 00 00 03 00 01, so the payload cannot imitate a start code and
    // may change length.
    if (zeros >= 2 && c <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out->push_back(c);
  }
}

// Writes the low `n` bits of `v`, highest first, without a bounds check; the caller must know that
// they fit.
void PutBits(std::vector<uint8_t>* rbsp, size_t at, int n, uint32_t v) {
  for (int i = 0; i < n; ++i, ++at) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (at & 7));
    if ((v >> (n - 1 - i)) & 1) {
      (*rbsp)[at >> 3] |= mask;
    } else {
      (*rbsp)[at >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

}  // namespace

// Every field before the timing must be consumed at its exact length, since the result is simply
// the reader's position. `rbsp` starts after the unit's header byte and must be unescaped.
bool FindH264Timing(const uint8_t* rbsp, size_t size, size_t* bitOffset) {
  RbspBits b(rbsp, size);
  const uint32_t profile = b.Bits(8);
  b.Bits(16);  // constraint flags, level
  b.Ue();      // seq_parameter_set_id
  if (HighProfile(profile)) {
    const uint32_t chroma = b.Ue();
    if (chroma == 3) b.Bit();
    b.Ue();
    b.Ue();
    b.Bit();
    if (b.Bit()) {  // seq_scaling_matrix_present_flag
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && !b.over; ++i) {
        if (b.Bit()) SkipScalingList(&b, i < 6 ? 16 : 64);
      }
    }
  }
  b.Ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = b.Ue();
  if (pocType == 0) {
    b.Ue();
  } else if (pocType == 1) {
    b.Bit();
    b.Se();
    b.Se();
    const uint32_t cycle = b.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !b.over; ++i) b.Se();
  }
  b.Ue();  // max_num_ref_frames
  b.Bit();
  b.Ue();  // pic_width_in_mbs_minus1
  b.Ue();
  if (!b.Bit()) b.Bit();  // frame_mbs_only_flag, mb_adaptive_frame_field
  b.Bit();                // direct_8x8_inference_flag
  if (b.Bit()) {          // frame_cropping_flag
    for (int i = 0; i < 4; ++i) b.Ue();
  }
  if (!b.Bit()) return false;  // vui_parameters_present_flag
  if (b.Bit() && b.Bits(8) == 255) b.Bits(32);  // aspect ratio, SAR
  if (b.Bit()) b.Bit();                          // overscan
  if (b.Bit()) {                                 // video signal type
    b.Bits(4);
    if (b.Bit()) b.Bits(24);
  }
  if (b.Bit()) {  // chroma location
    b.Ue();
    b.Ue();
  }
  if (!b.Bit() || b.over) return false;  // timing_info_present_flag
  *bitOffset = b.pos();
  // The two 32-bit values and the fixed rate flag take 65 bits; SetH264Timing's PutBits calls rely
  // on this check.
  return b.pos() + 65 <= size * 8;
}

// `frame` must not point into `*out`, which is cleared first. When nothing is changed, `*out` is
// still a full copy and the result is false.
bool SetH264Timing(const uint8_t* frame, size_t size, uint32_t rateNum,
                   uint32_t rateDen, bool fixedRate,
                   std::vector<uint8_t>* out) {
  out->clear();
  bool changed = false;
  size_t copied = 0;
  // time_scale counts half frames (fields).
  if (rateNum == 0 || rateDen == 0 || rateNum > 0x7FFFFFFF) {
    out->assign(frame, frame + size);
    return false;
  }
  for (const auto& u : Units(frame, size)) {
    if (u.second <= u.first || (frame[u.first] & 0x1F) != kNalSps) continue;
    std::vector<uint8_t> rbsp =
        Unescape(frame + u.first + 1, u.second - u.first - 1);
    size_t at = 0;
    if (!FindH264Timing(rbsp.data(), rbsp.size(), &at)) continue;
    PutBits(&rbsp, at, 32, rateDen);
    // Doubling fits 32 bits thanks to the limit above. A rate of 30000/1001 stores 1001 and 60000.
    PutBits(&rbsp, at + 32, 32, 2 * rateNum);
    PutBits(&rbsp, at + 64, 1, fixedRate ? 1 : 0);
    // Copies everything since the last rewritten unit, through this one's header byte; units
    // skipped by `continue` are carried along unchanged.
    out->insert(out->end(), frame + copied, frame + u.first + 1);
    AppendEscaped(rbsp, out);
    copied = u.second;
    changed = true;
  }
  out->insert(out->end(), frame + copied, frame + size);
  return changed;
}

}  // namespace norv
