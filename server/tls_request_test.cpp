/*
 * Checks in a temporary directory that the certificate choice follows the files present at each
 * call.
 */
#include "server/tls_request.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

TEST(TlsSourceTest, SslPemWhileItExistsOtherwiseTheOwnPair) {
  test::TempDir dir;
  TlsSource own = tlsSource(dir.path());
  EXPECT_EQ(own.pemFile, dir / "ssl-internal.pem");
  EXPECT_FALSE(own.administrators);
  test::writeFile(dir / "ssl-internal.pem", "own");
  EXPECT_FALSE(tlsSource(dir.path()).administrators) << "the own pair never counts as the administrator's";

  test::writeFile(dir / "ssl.pem", "administrator's", 0600);
  // The added slash is stripped before the name is joined, so the expected path is the same as
  // without it.
  TlsSource administrators = tlsSource(dir.path() + "/");
  EXPECT_EQ(administrators.pemFile, dir / "ssl.pem");
  EXPECT_TRUE(administrators.administrators);
}

}  // namespace
}  // namespace tav
