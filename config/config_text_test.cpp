#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_test_env.h"

namespace tav {
namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ConfigTest, NewConfigFileLayout) {
  std::unique_ptr<Config> config = load("");
  std::string file = read("etc/config");
  EXPECT_EQ(file.rfind("# Configuration of TAVserver\n# See config.html for details\n\n\n# 1. Features\n\n"
                       "audioCDSupport=on\ncdrdao=off\ncopySupport=on\nimageOnTheFly=on\nlaser=on\n"
                       "MP3decoding=off\nsimulation=off\nuseUTF8=off\nverify=2\n"
                       "\n# 2. Server\n\ngroup=tavserve\nuser=tavserve\nportNo=12411\n",
                       0),
            0u)
      << file;
  for (const char* section : {"\n# 3. Directories\n\nexportDir=", "\n# 4. Cache\n\nmaxMBytesInSpoolDir=4000\n",
                              "\n# 5. CD-ROM(s) and CD-writer(s)\n\ndefaultSpeed=8\nmaxSpeed=8\nuseBurnFree=on\n",
                              "\n# 6. Programs\n\ncdrdaoPath=", "\n# 7. Options\n\nanonymousUse=on\n"})
    EXPECT_NE(file.find(section), std::string::npos) << section;
  EXPECT_NE(file.find("\n#eMailOnError="), std::string::npos);
  EXPECT_EQ(file.find("\neMailOnError="), std::string::npos);
  EXPECT_TRUE(file.ends_with("showUsers=on\nwaitForCD=10\n")) << file;
}

TEST_F(ConfigTest, GeneratedTextShowsTheValuesInForce) {
  std::unique_ptr<Config> config =
      load("simulation=on\nDVDSupport=off\neMailOnError=ops@example.org\nlogRequests=on\nmaxCopies=3\n");
  config->setMkisofsWithUTF8(true);
  config->setMaxWriterSpeed(48);
  std::string text = config->renderConfig(ConfigFormat::kText);
  for (const std::string& line :
       {std::string("\nsimulation=on\n"), std::string("\nuseUTF8=on\n"), std::string("\nmaxSpeed=48\n"),
        "\ncdrecordPath=" + config->getActiveValue("cdrecordSimulationPath") + "\n",
        "\nmkisofsPath=" + config->getActiveValue("mkisofsInternalPath") + "\n",
        "\nreadcdPath=" + config->getActiveValue("readcdInternalPath") + "\n",
        std::string("\neMailOnError=ops@example.org\n"), std::string("\nlogLevel=3\n"),
        std::string("\nmaxCopies=3\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("#eMailOnError"), std::string::npos);
  EXPECT_EQ(text.find("growisofsPath"), std::string::npos);
  EXPECT_EQ(text.find("dvd+rw-"), std::string::npos);
}

TEST_F(ConfigTest, HtmlFormLacksGroupAndUser) {
  std::unique_ptr<Config> config = load("cdrecordArgs=-v <x>\n");
  std::string html = config->renderConfig(ConfigFormat::kHtml);
  EXPECT_EQ(html.rfind("<h2># 1. Features</h2>\naudioCDSupport = on<br>\n", 0), 0u) << html;
  EXPECT_NE(html.find("<h2># 2. Server</h2>\nportNo = 12411<br>\n"), std::string::npos);
  EXPECT_EQ(html.find("group"), std::string::npos);
  EXPECT_EQ(html.find("user = "), std::string::npos);
  EXPECT_NE(html.find("\ngrowisofsPath = "), std::string::npos);
  EXPECT_NE(html.find("cdrecordArgs = -v &lt;x&gt;<br>\n"), std::string::npos);
  std::string page = config->configPage();
  EXPECT_EQ(page, "<html>\n<head><title>Configuration of TAVserver</title></head><body>\n\n"
                  "<h1># Configuration of TAVserver</h1>\n\n" + html + "</body>\n</html>\n");
}

TEST_F(ConfigTest, SpeedSelectOffersTheSpeedsOfTheMedium) {
  std::unique_ptr<Config> config = load("device.W-1.CD=24\ndevice.W-1.DVD=0\ndevice.W-1.DVD+RW=3\n");
  const std::pair<const char*, int> cases[] = {{"CD", 21}, {"DVD", 13}, {"DVD+RW", 9}};
  for (const auto& [medium, options] : cases)
    EXPECT_EQ(count(config->speedSelect("device.W-1", medium), "<option"), options) << medium;

  std::string cd = config->speedSelect("device.W-1", "CD");
  EXPECT_EQ(cd.rfind("<select name=\"device.W-1.CD\" size=\"1\"><option value=\"0\">-</option>"
                     "<option value=\"1\">1x</option><option value=\"2\">2x</option>",
                     0),
            0u);
  EXPECT_NE(cd.find("<option selected value=\"24\">24x</option>"), std::string::npos);
  EXPECT_EQ(count(cd, "selected"), 1);
  EXPECT_TRUE(cd.ends_with("<option value=\"64\">64x</option></select>\n"));
  EXPECT_TRUE(config->speedSelect("device.W-1", "DVD").ends_with("<option value=\"32\">32x</option></select>\n"));
  // Neither "-" nor a speed outside the list is marked.
  EXPECT_EQ(count(config->speedSelect("device.W-1", "DVD"), "selected"), 0);
  EXPECT_EQ(count(config->speedSelect("device.W-1", "DVD+RW"), "selected"), 0);

  EXPECT_EQ(TAV_THROWN_MESSAGE(config->speedSelect("device.W-2", "CD")), "device.W-2.CD does not exist");
  config->addItem(ConfigItem("device.T.CD", std::string("fast")));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->speedSelect("device.T", "CD")), "Integer expected");
}

TEST_F(ConfigTest, SpeedSelectShowsTheEditorValue) {
  std::unique_ptr<Config> config = load("device.W-1.CD=24\n");
  config->setEditorText(config->indexOf("device.W-1.CD"), "8");
  EXPECT_NE(config->speedSelect("device.W-1", "CD").find("<option selected value=\"8\">"), std::string::npos);
}

TEST_F(ConfigTest, DefaultFilesThatCannotBeCreated) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  std::filesystem::remove_all(path("etc"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->createGreetingFile()), "Cannot create " + path("etc/greeting"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->createWaitForCDFile()), "Cannot create " + path("etc/waitForCD"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->createConfigFile()), "Cannot create configFile " + path("etc/config"));
}

TEST_F(ConfigTest, WaitForCDFileText) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(read("etc/waitForCD"),
            "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
            "Please insert a CD-R(W) and wait until it is ejected!\n\n"
            "This is the contents of " + path("etc/waitForCD") + ".\n");
}

}  // namespace
}  // namespace tav
