// The program stream map of a recording's header area: built by the writer
// from the file information and the 32 stream headers, and parsed back by
// the reader from its copy.  Parsing checks every offset against the bytes
// actually held, so a map that declares more than it carries is refused.
#ifndef QUORVANE_RECORDING_PS_MAP_H_
#define QUORVANE_RECORDING_PS_MAP_H_

#include <cstddef>
#include <cstdint>

#include "recording/ps_file.h"

namespace norv {

// Offsets from the map's start code.
constexpr size_t kMapProgramInfoLength = 8;
constexpr size_t kMapProgramInfo = 10;
constexpr size_t kMapFileInfoBytes = kMapProgramInfo + 8;   // 18
constexpr size_t kMapFileAttrBlock = kMapProgramInfo + 12;  // 22
constexpr size_t kMapFileName = kMapProgramInfo + 28;       // 38
constexpr size_t kMapStreamEntries = 106;

// Writes the kPSMapSize bytes of the map.
void BuildProgramStreamMap(const PSFileInfo& info,
                           const PSStreamHeader* headers, uint8_t* out);

// Fills h from stream entry i of the map copy `map` (len bytes from its
// start code).  kPSErrInvalid when there is no map, i >= 32, or the entry
// table does not fit in the bytes held.
int ParseStreamHeader(const uint8_t* map, size_t len, uint32_t i,
                      PSStreamHeader* h);

// Fills info from the program info of the map copy.
int ParseFileInfo(const uint8_t* map, size_t len, PSFileInfo* info);

}  // namespace norv

#endif  // QUORVANE_RECORDING_PS_MAP_H_
