// The timing information of H.264 sequence parameter sets, rewritten in
// coded frames: num_units_in_tick and time_scale of the VUI, which readers
// take the frame rate from (time_scale / (2 * num_units_in_tick)), and
// fixed_frame_rate_flag.  The encoder writes its own clock's tick there
// (a millisecond clock reads as 1000 frames a second); the frames are given
// the stream's own rate instead.
//
// Only sequence parameter sets that already carry timing information are
// changed: the two 32-bit fields and the flag keep their place, so nothing
// else in the set moves.  Every length is checked against the unit's end.
// Pure functions; any thread.
#ifndef QUORVANE_TOOLS_REC_REC_H264_TIMING_H_
#define QUORVANE_TOOLS_REC_REC_H264_TIMING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv {

// Where the timing fields begin in the RBSP of a sequence parameter set
// (its NAL unit payload after the one-byte header, emulation prevention
// bytes removed): the bit offset of num_units_in_tick.  False when the set
// is malformed or carries no timing information.
bool FindH264Timing(const uint8_t* rbsp, size_t size, size_t* bitOffset);

// `frame` (start code form) with the timing of every sequence parameter set
// in it set to a frame rate of rateNum / rateDen, into *out.  False, and
// *out a copy of the frame, when no set was changed.
bool SetH264Timing(const uint8_t* frame, size_t size, uint32_t rateNum,
                   uint32_t rateDen, bool fixedRate, std::vector<uint8_t>* out);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_H264_TIMING_H_
