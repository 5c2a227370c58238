// Open before any Load has no callback to send the registration to.
#include "support/entry_points.h"

#include <cstring>

#include <gtest/gtest.h>

#include "link/host_request.h"

namespace norv {
namespace {

TEST(OpenBeforeLoadTest, SendsNothingAndStillAnswers) {
  ASSERT_EQ(StoredHostCallback(), nullptr);
  unsigned char request[64], result[64];
  std::memset(request, 0xAA, sizeof(request));
  std::memset(result, 0xAA, sizeof(result));
  EXPECT_EQ(Open(request, result), 0);
  for (size_t i = 0; i < sizeof(result); ++i) {
    EXPECT_EQ(result[i], (i >= 8 && i < 16) ? 0 : 0xAA) << i;
  }
  // Close without Load only writes its status.
  std::memset(result, 0xAA, sizeof(result));
  EXPECT_EQ(Close(request, result), 0);
  for (size_t i = 0; i < sizeof(result); ++i) {
    EXPECT_EQ(result[i], (i >= 8 && i < 12) ? 0 : 0xAA) << i;
  }
}

}  // namespace
}  // namespace norv
