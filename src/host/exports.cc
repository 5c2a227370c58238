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

#include "host/module.h"
#include "link/abi.h"
#include "link/block_bytes.h"
#include "link/host_request.h"
#include "link/outbound.h"

#define NORV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<norv::CModule*> loadedModule(nullptr);

void PutZeros(void* block, uint32_t offset, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 4) norv::PutU32(block, offset + i, 0);
}

void WriteLoadReply(void* result) {
  for (const norv::ReplyField& field : norv::kLoadReply) {
    if (field.width == 2) {
      norv::PutU16(result, field.offset, static_cast<uint16_t>(field.value));
    } else {
      norv::PutU32(result, field.offset, field.value);
    }
  }
}

}  // namespace

NORV_EXPORT int Load(void* request, void* result) {
  try {
    // A second Load without Close keeps the existing state.
    if (loadedModule.load() == nullptr) {
      loadedModule.store(new (std::nothrow) norv::CModule);
    }
  } catch (...) {
    // The module's mutex could not be created: stay without state.
  }
  if (request != nullptr) {
    norv::StoreHostCallback(
        reinterpret_cast<norv::HostCallback>(
        norv::GetPointer(request, norv::kLoadCallbackOffset)));
  }
  if (result != nullptr) WriteLoadReply(result);
  return 0;
}

NORV_EXPORT int Unload(void* /*request*/, void* result) {
  if (result != nullptr) norv::PutU32(result, norv::kResultWordOffset, 0);
  return 0;
}

NORV_EXPORT int Open(void* /*request*/, void* result) {
  try {
    norv::SendModuleRegistration();
  } catch (...) {
  }
  if (result != nullptr) {
    PutZeros(result, norv::kOpenReplyOffset, norv::kZeroReplySize);
  }
  return 0;
}

NORV_EXPORT int Close(void* /*request*/, void* result) {
  norv::CModule* state = loadedModule.load();
  if (state != nullptr) {
    try {
      state->Shutdown();
    } catch (...) {
    }
    try {
      delete state;
    } catch (...) {
    }
    loadedModule.store(nullptr);
  }
  if (result != nullptr) norv::PutU32(result, norv::kResultWordOffset, 0);
  return 0;
}

NORV_EXPORT int Read(void* /*request*/, void* result) {
  if (result != nullptr) {
    norv::PutU32(result, norv::kReadReplyOffset, norv::kResultNothing);
  }
  return 0;
}

NORV_EXPORT int Write(void* /*request*/, void* result) {
  if (result != nullptr) {
    PutZeros(result, norv::kWriteReplyOffset, norv::kZeroReplySize);
  }
  return 0;
}

NORV_EXPORT int Seek(void* /*request*/, void* result) {
  if (result != nullptr) {
    norv::PutU32(result, norv::kResultWordOffset, norv::kResultNothing);
  }
  return 0;
}

NORV_EXPORT int IOCTL(void* request, void* result) {
  int32_t status = norv::kIoctlRefused;
  if (request != nullptr) {
    try {
      norv::CModule* state = loadedModule.load();
      switch (norv::GetU32(request, norv::kIoctlCommandOffset)) {
        case norv::kIoctlRun:
          // A second concurrent loop is refused.
          status = (state == nullptr || state->Run()) ? 0
                                                      : norv::kIoctlRefused;
          break;
        case norv::kIoctlEnqueue: {
          const int32_t length = static_cast<int32_t>(
              norv::GetU32(request, norv::kIoctlLengthOffset));
          if (length < 0) break;  // no such message: refused
          if (state != nullptr) {
            state->EnqueueMessage(
                static_cast<const char*>(
                    norv::GetPointer(request, norv::kIoctlMessageOffset)),
                length);
          }
          status = 0;
          break;
        }
        default:
          break;
      }
    } catch (...) {
      status = norv::kIoctlRefused;
    }
  }
  if (result != nullptr) {
    norv::PutU32(result, norv::kIoctlStatusOffset,
                 static_cast<uint32_t>(status));
    norv::PutU32(result, norv::kIoctlZeroOffset, 0);
  }
  return 0;
}
