// Projects as a client sees them: recording the project lines, replaying
// them, listing the owner's projects with the counts of the session of the
// same name, and owners whose ids would lead outside projectsDir.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

class Projects : public SessionTest {
 protected:
  void SetUp() override { addAccount(root_, "alice"); }
};

TEST_F(Projects, RecordingEndsWithTheFirstCommandThatIsNotAProjectLine) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("saveProject p1"), "OK ");
  EXPECT_EQ(client.reply("mkdir a%20b 755 0"), "OK ") << "recorded, not run: there is no session";
  EXPECT_EQ(client.reply("add /x y"), "OK ");
  EXPECT_EQ(client.command("list no-such"), std::vector<std::string>{"ERR not a directory"}) << "list is run";
  EXPECT_EQ(client.reply("type audio"), "OK ");
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_EQ(client.reply("mkdir x 755 0"), "ERR no open session") << "the recording has ended";
  std::string file = root_.projectsDir() + "/alice/p1";
  EXPECT_EQ(readFile(file), "mkdir a%20b 755 0\nadd /x y\ntype audio\n");
  EXPECT_EQ(client.command("loadProject p1"),
            (std::vector<std::string>{"HINT mkdir a%20b 755 0", "HINT add /x y", "HINT type audio", "OK "}));
}

TEST_F(Projects, TheListShowsTheCountsOfTheSessionOfTheSameName) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("listProjects"), "ERR Cannot open the directory " + root_.projectsDir() + "/alice");
  EXPECT_EQ(client.reply("saveProject disc"), "OK ");
  EXPECT_EQ(client.reply("saveProject sub/caf%u00E9"), "OK ") << "a second project closes the first";
  EXPECT_EQ(client.reply("newSession disc"), "OK ");
  EXPECT_EQ(uploadReply(client, "putFile f 1500 644 0", std::string(1500, 'f')), "OK file stored");
  EXPECT_EQ(uploadReply(client, "putTrack iso 1", "i"), "OK file stored");
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  std::string dir = root_.projectsDir() + "/alice";
  struct stat disc = statOf(dir + "/disc");
  struct stat sub = statOf(dir + "/sub");
  std::vector<std::string> lines = client.command("listProjects");
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"HINT disc 1 2 2 " + std::to_string(disc.st_mtime),
                                             "HINT sub 0 0 0 " + std::to_string(sub.st_mtime), "OK "}));
  EXPECT_EQ(client.reply("loadProject none"), "ERR Cannot open " + dir + "/none");
  EXPECT_EQ(client.reply("saveProject ../p"), "ERR file name contains /../");
  EXPECT_EQ(client.reply("loadProject a/../../p"), "ERR file name contains /../");
}

TEST_F(Projects, ProjectsNeedALogin) {
  startDaemon();
  CommandClient client = enteredClient(4);
  EXPECT_EQ(client.reply("saveProject p"), "ERR Not logged in.");
  EXPECT_EQ(client.reply("loadProject p"), "ERR Not logged in.");
  EXPECT_EQ(client.reply("listProjects x"), "ERR error in command");
}

// Owner ids come from the client: the description it sends, or an account
// id. Either way each becomes one component below projectsDir.
TEST_F(Projects, HostileOwnerIdsStayInsideProjectsDir) {
  addAccount(root_, "../../evil");
  startDaemon();
  CommandClient client = enteredClient(4);
  EXPECT_EQ(client.reply("system ../.."), "OK ");
  EXPECT_EQ(client.reply("user ../.. .."), "OK ");
  EXPECT_EQ(client.reply("listProjects"),
            "ERR Cannot open the directory " + root_.projectsDir() + "/..%2F..-..%2F..-..");
  EXPECT_EQ(client.reply("login ../../evil " + std::string(kTestPassword)), "OK LOGIN completed");
  EXPECT_EQ(client.reply("saveProject p"), "OK ");
  EXPECT_EQ(client.reply("add line"), "OK ");
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_EQ(readFile(root_.projectsDir() + "/..%2F..%2Fevil/p"), "add line\n");
  EXPECT_EQ(directoryNames(root_.projectsDir()), std::vector<std::string>{"..%2F..%2Fevil"});
  EXPECT_FALSE(fileExists(root_.path() + "/evil")) << "nothing outside projectsDir";
  EXPECT_EQ(client.command("loadProject p"), (std::vector<std::string>{"HINT add line", "OK "}));
  std::vector<std::string> listed = client.command("listProjects");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].substr(0, 13), "HINT p 0 0 0 ");
}

}  // namespace
}  // namespace tav::e2e
