// libFuzzer's custom mutator for the targets whose input is a recording (a
// length prefix, the data file, the index file; see fuzz_support.h).  Most
// mutations change the data file or the index file alone and keep the
// prefix right, so that the boundary between the two stays put; one in
// eight mutates the input as a whole, prefix included.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace norv {
namespace {

size_t MutateRecording(uint8_t* bytes, size_t size, size_t maxSize,
                       unsigned int seed) {
  if (seed % 8 == 0 || size < test::kRecordingLengthPrefix || maxSize < size) {
    return LLVMFuzzerMutate(bytes, size, maxSize);
  }
  const test::RecordingInput input = test::SplitRecordingInput(bytes, size);
  std::vector<uint8_t> data(input.data, input.data + input.dataSize);
  std::vector<uint8_t> index(input.index, input.index + input.indexSize);
  std::vector<uint8_t>& part = seed % 2 ? data : index;
  const size_t used = part.size();
  const size_t room = maxSize - (size - used);
  part.resize(room);
  part.resize(LLVMFuzzerMutate(part.data(), used, room));
  const std::vector<uint8_t> joined = test::JoinRecordingInput(data, index);
  std::memcpy(bytes, joined.data(), joined.size());
  return joined.size();
}

}  // namespace
}  // namespace norv

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* bytes, size_t size,
                                          size_t maxSize, unsigned int seed) {
  return norv::MutateRecording(bytes, size, maxSize, seed);
}
