/*
 * Loads configurations through the ConfigTest fixture and compares the generated text with what
 * the file, the setters and the defaults should give. Two tests read files that loading itself
 * produced, one calls renderConfig() after changing values, and one takes the directory away to
 * force the write errors. Expected paths are built with path(), since the tree differs from test
 * to test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_test_env.h"

namespace tav {
namespace {

TEST_F(ConfigTest, NewConfigFileLayout) {
  // An empty configuration file is treated as a new one: after the load it holds the generated
  // text.
  std::unique_ptr<Config> config = load("");
  std::string file = read("etc/config");
  // rfind with position 0 can match only at the very start, so the result 0 means that the file
  // begins with this text.
  EXPECT_EQ(file.rfind("# Configuration of TAVserver\n# See config.html for details\n\n\n# 1. Features\n\n"
                       "audioCDSupport=on\ncdrdao=off\ncopySupport=on\nimageOnTheFly=on\nlaser=on\n"
                       "MP3decoding=off\nsimulation=off\nuseUTF8=off\nverify=2\n"
                       "\n# 2. Server\n\ngroup=tavserve\nuser=tavserve\nportNo=12411\n",
                       0),
            0u)
      << file;
  // The fragments stop after "exportDir=" and "cdrdaoPath=" because those values depend on the
  // temporary tree.
  for (const char* section : {"\n# 3. Directories\n\nexportDir=", "\n# 4. Cache\n\nmaxMBytesInSpoolDir=4000\n",
                              "\n# 5. CD-ROM(s) and CD-writer(s)\n\ndefaultSpeed=8\nmaxSpeed=8\nuseBurnFree=on\n",
                              "\n# 6. Programs\n\ncdrdaoPath=", "\n# 7. Options\n\nanonymousUse=on\n"})
    EXPECT_NE(file.find(section), std::string::npos) << section;
  // The leading newline ties the match to the start of a line, which tells the commented entry
  // from an active one.
  EXPECT_NE(file.find("\n#eMailOnError="), std::string::npos);
  EXPECT_EQ(file.find("\neMailOnError="), std::string::npos);
  EXPECT_TRUE(file.ends_with("showUsers=on\nwaitForCD=10\n")) << file;
}

TEST_F(ConfigTest, GeneratedTextShowsTheValuesInForce) {
  std::unique_ptr<Config> config =
      load("simulation=on\nDVDSupport=off\neMailOnError=ops@example.org\nlogRequests=on\nmaxCopies=3\n");
  // Changed after the load, so the text has to follow the current values and not the file.
  config->setMkisofsWithUTF8(true);
  config->setMaxWriterSpeed(48);
  std::string text = config->renderConfig();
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

TEST_F(ConfigTest, DefaultFilesThatCannotBeCreated) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  // With the directory gone the writes fail even for root, whom permission bits would not stop.
  std::filesystem::remove_all(path("etc"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->createGreetingFile()), "Cannot create " + path("etc/greeting"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->createWaitForCDFile()), "Cannot create " + path("etc/waitForCD"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->createConfigFile()), "Cannot create configFile " + path("etc/config"));
}

TEST_F(ConfigTest, WaitForCDFileText) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  // The test never calls createWaitForCDFile(): loading has already written the file.
  EXPECT_EQ(read("etc/waitForCD"),
            "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
            "Please insert a CD-R(W) and wait until it is ejected!\n\n"
            "This is the contents of " + path("etc/waitForCD") + ".\n");
}

}  // namespace
}  // namespace tav
