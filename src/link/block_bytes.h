// Little-endian fields of the host's binary blocks, read and written at byte
// offsets.  Only the bytes of the named field are touched, so a caller that
// writes fields one by one leaves every other byte of the block as it was.
#ifndef QUORVANE_LINK_BLOCK_BYTES_H_
#define QUORVANE_LINK_BLOCK_BYTES_H_

#include <cstdint>
#include <cstring>

namespace norv {

inline void PutU16(void* block, uint32_t offset, uint16_t value) {
  uint8_t* p = static_cast<uint8_t*>(block) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(void* block, uint32_t offset, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(block) + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetU32(const void* block, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(block) + offset;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Pointers travel in the machine's own representation (a 64-bit address).
inline void PutPointer(void* block, uint32_t offset, const void* pointer) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, &pointer,
              sizeof(pointer));
}

inline void* GetPointer(const void* block, uint32_t offset) {
  void* pointer = nullptr;
  std::memcpy(&pointer, static_cast<const uint8_t*>(block) + offset,
              sizeof(pointer));
  return pointer;
}

}  // namespace norv

#endif  // QUORVANE_LINK_BLOCK_BYTES_H_
