// What the web side serves from below httpDir: files and pages inside the
// web root, also through links that stay inside it, and nothing that a
// link leads to outside of it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

class WebFiles : public DaemonTest {};

TEST_F(WebFiles, LinksOutOfTheWebRootAreAnsweredAsMissingFiles) {
  installWebRoot(root_);
  std::string outside = root_.path() + "/outside";
  std::filesystem::create_directories(outside);
  writeFile(outside + "/shadow", "root:secret\n");
  writeFile(outside + "/page.html", "<html><body>secret</body></html>\n");
  writeFile(root_.httpDir() + "/inside.txt", "public\n");
  std::filesystem::create_directories(root_.httpDir() + "/docs");
  const std::pair<const char*, std::string> links[] = {
      {"/shadow.txt", outside + "/shadow"},
      {"/leak.html", outside + "/page.html"},
      {"/outdir", outside},
      {"/docs/up.txt", "../../outside/shadow"},
      {"/alias.txt", root_.httpDir() + "/inside.txt"},
  };
  for (const auto& [name, target] : links)
    ASSERT_EQ(::symlink(target.c_str(), (root_.httpDir() + name).c_str()), 0) << name;
  startDaemon();
  for (const char* uri : {"/shadow.txt", "/leak.html", "/outdir/shadow", "/outdir/", "/outdir", "/docs/up.txt"}) {
    std::string answer = get(daemon().port(), uri);
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 404 Not Found") << uri;
    EXPECT_EQ(answer.find("secret"), std::string::npos) << uri;
  }
  EXPECT_EQ(body(get(daemon().port(), "/alias.txt")), "public\n") << "a link inside the web root is served";
  EXPECT_EQ(body(get(daemon().port(), "/inside.txt")), "public\n");
  EXPECT_TRUE(daemon().waitForOutput("/shadow.txt leads out of the web root: not served"));
}

}  // namespace
}  // namespace tav::e2e
