/*
 * Exercises the store of server certificates against real files in a temporary directory, checking
 * both the verdicts it gives and the exact bytes it leaves on disk. The store tests build a second
 * KnownServers on the same path, so what that one answers must have come from the file. The path
 * test needs no file and only changes environment variables.
 */
#include "client/known_servers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav::client {
namespace {

TEST(KnownServers, TrustsOnFirstUseAndRefusesAChangedCertificate) {
  test::TempDir dir;
  // The test makes neither conf nor conf/tav, so the store has to create missing directories
  // itself.
  std::string path = dir / "conf/tav/known_servers";
  {
    KnownServers known(path);
    EXPECT_EQ(known.check("a:12411", "AA:BB"), KnownServers::Verdict::kNew);
    known.remember("a:12411", "AA:BB");
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits only, since st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::readFile(path), "a:12411 AA:BB\n");
  KnownServers again(path);
  EXPECT_EQ(again.check("a:12411", "AA:BB"), KnownServers::Verdict::kKnown);
  EXPECT_EQ(again.check("a:12411", "CC:DD"), KnownServers::Verdict::kChanged);
  EXPECT_EQ(again.known("a:12411"), "AA:BB");
  // Another port is another server.
  EXPECT_EQ(again.check("a:12412", "AA:BB"), KnownServers::Verdict::kNew);
}

TEST(KnownServers, KeepsCommentsAndOtherLinesWhenItAddsOne) {
  test::TempDir dir;
  std::string path = dir.write("known_servers", "# mine\nb:1 11:22\nbroken\n");
  KnownServers known(path);
  known.remember("c:2", "33:44");
  EXPECT_EQ(test::readFile(path), "# mine\nb:1 11:22\nbroken\nc:2 33:44\n");
  EXPECT_EQ(KnownServers(path).check("b:1", "11:22"), KnownServers::Verdict::kKnown);
}

TEST(KnownServersPath, FollowsXdgConfigHomeElseHome) {
  test::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", "/x/conf");
  EXPECT_EQ(knownServersPath(), "/x/conf/tav/known_servers");
  environment.unset("XDG_CONFIG_HOME");
  environment.set("HOME", "/home/alice");
  EXPECT_EQ(knownServersPath(), "/home/alice/.config/tav/known_servers");
}

}  // namespace
}  // namespace tav::client
