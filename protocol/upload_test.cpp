#include "protocol/upload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/exception.h"

namespace tav {
namespace {

// Announced lengths are decimal digits only, from 0 up to the largest
// 64-bit number; the session compares them against its limit.
TEST(UploadArguments, LengthsAreBoundedUnsignedDecimals) {
  EXPECT_EQ(sizeArgument("0"), 0);
  EXPECT_EQ(sizeArgument("9223372036854775807"), INT64_MAX);
  for (const char* text : {"9223372036854775808", "18446744073709551616", "-1", "+5", "1e3", " 5", ""}) {
    try {
      sizeArgument(text);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "error in command") << text;
    }
  }
}

}  // namespace
}  // namespace tav
