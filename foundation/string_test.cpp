#include "foundation/string.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"

namespace tav {
namespace {

TEST(StringBufferTest, SubstringBoundsNameTheIndexes) {
  StringBuffer b("abc");
  try {
    b.substring(2, 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 3");
  }
  EXPECT_EQ(b.substring(0, 3), "abc");
  EXPECT_THROW(b.substring(-1, 1), Exception);
  EXPECT_THROW(b.substring(0, 4), Exception);
}
}  // namespace
}  // namespace tav
