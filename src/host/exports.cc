// The plug-in's eight entry points.  Each takes the host's request block
// (read only) and result block, touches exactly the documented fields of
// them and nothing else, always returns 0 and lets no exception escape.
//
// The process-wide state is the one CModule, created by Load and destroyed
// by Close; the host calls neither of them concurrently with anything but
// the IOCTL 1 call that Close ends.
#include <atomic>
#include <cstdint>
#include <new>

#include "host/block_bytes.h"
#include "host/host_request.h"
#include "host/module.h"
#include "host/outbound.h"

#define NORV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<norv::CModule*> module(nullptr);

constexpr uint32_t kCommandRun = 1;
constexpr uint32_t kCommandEnqueue = 2;

void PutZeros(void* block, uint32_t offset, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 4) norv::PutU32(block, offset + i, 0);
}

void WriteLoadReply(void* result) {
  using norv::PutU32;
  PutU32(result, 8, norv::kModuleId);
  PutU32(result, 12, 0x01000068);
  PutU32(result, 16, 0x01000004);
  PutU32(result, 20, 0x03000010);
  PutU32(result, 24, 0);
  PutU32(result, 28, 0);
  PutU32(result, 32, 0);
  PutU32(result, 36, norv::kFormatDocument);
  PutU32(result, 40, 0);
  PutU32(result, 52, 0x01000001);
  norv::PutU16(result, 56, 0);
  PutU32(result, 60, 0);
}

}  // namespace

NORV_EXPORT int Load(void* request, void* result) {
  try {
    // A second Load without Close keeps the existing state.
    if (module.load() == nullptr) module.store(new (std::nothrow) norv::CModule);
  } catch (...) {
    // The module's mutex could not be created: stay without state.
  }
  if (request != nullptr) {
    norv::StoreHostCallback(
        reinterpret_cast<norv::HostCallback>(norv::GetPointer(request, 16)));
  }
  if (result != nullptr) WriteLoadReply(result);
  return 0;
}

NORV_EXPORT int Unload(void* /*request*/, void* result) {
  if (result != nullptr) norv::PutU32(result, 8, 0);
  return 0;
}

NORV_EXPORT int Open(void* /*request*/, void* result) {
  try {
    norv::SendModuleRegistration();
  } catch (...) {
  }
  if (result != nullptr) PutZeros(result, 8, 8);
  return 0;
}

NORV_EXPORT int Close(void* /*request*/, void* result) {
  norv::CModule* state = module.load();
  if (state != nullptr) {
    try {
      state->Shutdown();
    } catch (...) {
    }
    try {
      delete state;
    } catch (...) {
    }
    module.store(nullptr);
  }
  if (result != nullptr) norv::PutU32(result, 8, 0);
  return 0;
}

NORV_EXPORT int Read(void* /*request*/, void* result) {
  if (result != nullptr) norv::PutU32(result, 24, 0xFFFFFFFFu);
  return 0;
}

NORV_EXPORT int Write(void* /*request*/, void* result) {
  if (result != nullptr) PutZeros(result, 24, 8);
  return 0;
}

NORV_EXPORT int Seek(void* /*request*/, void* result) {
  if (result != nullptr) norv::PutU32(result, 8, 0xFFFFFFFFu);
  return 0;
}

NORV_EXPORT int IOCTL(void* request, void* result) {
  int32_t status = -1;
  if (request != nullptr) {
    try {
      norv::CModule* state = module.load();
      switch (norv::GetU32(request, 8)) {
        case kCommandRun:
          // A second concurrent loop is refused.
          status = (state == nullptr || state->Run()) ? 0 : -1;
          break;
        case kCommandEnqueue: {
          const int32_t length =
              static_cast<int32_t>(norv::GetU32(request, 24));
          if (length < 0) break;  // no such message: refused
          if (state != nullptr) {
            state->EnqueueMessage(
                static_cast<const char*>(norv::GetPointer(request, 32)),
                length);
          }
          status = 0;
          break;
        }
        default:
          break;
      }
    } catch (...) {
      status = -1;
    }
  }
  if (result != nullptr) {
    norv::PutU32(result, 12, static_cast<uint32_t>(status));
    norv::PutU32(result, 16, 0);
  }
  return 0;
}
