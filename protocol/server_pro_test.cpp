// ServerPro's local file link as a peer that is not this machine sees it:
// the handler runs in-process over a socket pair, whose peer has no
// address of this machine, so a local name it sends is never used.
#include "protocol/server_pro.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "protocol/services.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_root.h"

namespace tav {
namespace {

TEST(ServerProLocalLink, APeerOfAnotherMachineHasTheUploadStored) {
  test::TestRoot root;
  root.exportEnvironment();
  Config config("");
  Log::instance().open(false);
  {
    Services services(config);
    services.initialise();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Socket socket(fds[0]);
    socket.setDrainSeconds(0);
    ServerPro server(socket, services);
    ASSERT_NE(server.peerName(), "127.0.0.1");

    test::TempDir local;
    ASSERT_EQ(::chmod(local.path().c_str(), 0755), 0);
    const std::string bytes(2000, 'L');
    std::string path = local.write("source", bytes);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::string lines = "newSession\nputFileStart f " + path + "\nputFileContinue 2000\n" + bytes + "putFileEnd 644 0\n";
    ASSERT_EQ(::write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    for (int i = 0; i < 4; ++i) server.handleOneCommand();
    char reply[256];
    ssize_t n = ::recv(fds[1], reply, sizeof reply, MSG_DONTWAIT);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(std::max<ssize_t>(n, 0))),
              "OK \nOK file created\nOK file continued\nOK file closed\n");

    std::string stored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.spoolDir())) {
      if (entry.path().filename() == "f") stored = entry.path().string();
    }
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(test::readFile(stored), bytes);
    struct stat st;
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "stored, not linked";
    ::close(fds[1]);
  }
  Log::instance().close();
}

}  // namespace
}  // namespace tav
