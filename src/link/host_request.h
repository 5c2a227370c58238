// Requests from the plug-in to its host.  The link folder owns everything
// that talks to the host: the ABI's names (abi.h), the request blocks (this
// header, block_bytes.h) and the outbound documents (outbound.h).  It may
// use xml/ and platform/, the layers its library links.
//
// Everything the plug-in tells the host travels through the one callback the
// host passed to Load: a 192-byte request block and a 12-byte result block,
// both built on the caller's stack for one call (their fields are named in
// abi.h).  This header holds the builders for log lines and frames;
// outbound.h builds the XML document requests on top of it.
//
// Threading: every function may be called from any thread at the same time;
// the host's callback must accept concurrent calls.
#ifndef QUORVANE_LINK_HOST_REQUEST_H_
#define QUORVANE_LINK_HOST_REQUEST_H_

#include <cstdint>

#include "link/abi.h"

namespace norv {

// The host's function: (request block, result block) -> ignored integer.
typedef int (*HostCallback)(void* request, void* result);

// The callback that Load stored, or null before any Load.  Load replaces it;
// nothing clears it.
HostCallback StoredHostCallback();
void StoreHostCallback(HostCallback callback);

// Sends one request whose payload is `data`/`dataLength`, with the common
// part only.  Does nothing when `callback` is null.
int SendRequest(HostCallback callback, uint32_t type, uint32_t format,
                uint32_t sourceId, const void* data, uint32_t dataLength);

// Formats a log line (printf rules, cut to 511 characters) and sends it as a
// type-64 request through `callback`.  Does nothing when `callback` is null.
void LogMessage(uint32_t sourceId, HostCallback callback, uint32_t level,
                const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Builds and sends a frame request through the stored callback; returns the
// callback's integer (0 when there is no callback).  `format` is ORed with
// 0x01000000.  Frame type, flags and extra bytes are used for video only.
int SendMediaFrame(uint32_t type, uint32_t sourceId, const void* data,
                   uint32_t dataLength, uint32_t seconds,
                   uint32_t milliseconds, uint32_t format, uint8_t frameType,
                   uint8_t frameFlags, uint32_t extraLength,
                   const void* extra);
int SendVideoFrame(uint32_t sourceId, const void* data, uint32_t dataLength,
                   uint32_t seconds, uint32_t milliseconds, uint32_t format,
                   uint8_t frameType, uint8_t frameFlags,
                   uint32_t extraLength, const void* extra);
int SendAudioFrame(uint32_t sourceId, const void* data, uint32_t dataLength,
                   uint32_t seconds, uint32_t milliseconds, uint32_t format);

}  // namespace norv

#endif  // QUORVANE_LINK_HOST_REQUEST_H_
