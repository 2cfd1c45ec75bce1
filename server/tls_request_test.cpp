#include "server/tls_request.h"

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace tav {
namespace {

TEST(TlsSourceTest, SslPemWhileItExistsOtherwiseTheOwnPair) {
  e2e::TempDir dir;
  TlsSource own = tlsSource(dir.path());
  EXPECT_EQ(own.pemFile, dir / "ssl-internal.pem");
  EXPECT_FALSE(own.administrators);
  e2e::writeFile(dir / "ssl-internal.pem", "own");
  EXPECT_FALSE(tlsSource(dir.path()).administrators) << "the own pair never counts as the administrator's";

  e2e::writeFile(dir / "ssl.pem", "administrator's", 0600);
  TlsSource administrators = tlsSource(dir.path() + "/");
  EXPECT_EQ(administrators.pemFile, dir / "ssl.pem");
  EXPECT_TRUE(administrators.administrators);
}

}  // namespace
}  // namespace tav
