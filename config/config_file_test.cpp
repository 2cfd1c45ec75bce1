/*
 * Checks what reading the main and root configuration files leaves behind: item values and plain
 * fields in force, the stored first error with its priority, generated default files and the
 * settings handed to the log. The line rules are rows of one table; a single parameterized test
 * loads each row's files, may read a second time, and compares the results as text through a
 * lookup helper. Cases that need a directory in place of a file, captured output, editor state or
 * a real log file are separate tests on the same fixture. HOME, CONFIGDIR and the Log instance
 * belong to the whole process, not to one Config object.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/config_test_env.h"
#include "log/log.h"

namespace tav {
namespace {

// What a case looks at after loading: an item's value in force ("on"/"off"
// for booleans), or a plain field named with a leading ".".
std::string observe(const Config& config, const std::string& what) {
  // Dotted names are matched exactly, case included; one that matches none of these falls through
  // to the item lookup at the end.
  if (what == ".user") return config.user();
  if (what == ".uid") return std::to_string(config.uid());
  if (what == ".group") return config.group();
  if (what == ".gid") return std::to_string(config.gid());
  if (what == ".statusPortNo") return std::to_string(config.statusPortNo());
  if (what == ".maxCopies") return std::to_string(config.maxCopies());
  if (what == ".waitForCD") return std::to_string(config.waitForCD());
  if (what == ".organization") return config.organization();
  if (what == ".laser") return config.laser() ? "on" : "off";
  if (what == ".imageOnTheFly") return config.imageOnTheFly() ? "on" : "off";
  if (what == ".removeSessions") return config.removeSessions() ? "on" : "off";
  if (what == ".eMailOnError") return config.eMailOnError();
  // ".logLevel" is the level Config reports as in force, "logLevel" without the dot is the item.
  // LogRequestsAtLevelOne checks both, because raiseLogLevelLocked changes just the item's
  // configured value and activation has to carry it over.
  if (what == ".logLevel") return std::to_string(config.logLevel());
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  if (what == ".HOME") return std::getenv("HOME") ? std::getenv("HOME") : "<unset>";
  // Item names are found whatever their case: the row that creates device.PLEXTOR-1.CD looks it up
  // as device.plextor-1.cd.
  return valueText(config.item(config.indexOf(what)).activeValue);
}

// One row of the table: the files to read and what must hold afterwards. The members are filled by
// position, so a new one in the middle shifts the values of each row.
struct ReadCase {
  const char* name;
  std::string mainFile;
  // An empty optional is not the same as an empty text: it means the row gives no root file, which
  // is a normal state and no error.
  std::optional<std::string> rootFile;
  // When set, the main file is rewritten with it and read again (the
  // values of the first reading are then in force) before the checks.
  std::optional<std::string> rereadMainFile;
  // Pairs of a name for observe and the expected text. Rows that leave it empty check the error
  // alone.
  std::vector<std::pair<std::string, std::string>> expect;
  // The first error; "%F" stands for the configuration file's path.
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The log rows with a second reading depend on two levels. In LogKeysCompareWithTheLevelInForce
// the first reading puts 4 in force; the second configures 2, and logRequests, which asks for 3,
// does nothing because 4 >= 3, so 2 remains. In LogRequestsWithLevelFourInForce the second file
// has no logLevel line, and the 4 configured by the first reading stays, since reading does not
// return items to their defaults.
const ReadCase kReadCases[] = {
    {"KeyCaseBlanksAndEquals", "PORTNO = = 4711\n\tverify\t=  off  \n  logoURL =  a b = c \n", {}, {},
     {{"portNo", "4711"}, {"verify", "0"}, {"logoURL", "a b = c"}}, ""},
    {"HashOnlyInFirstColumnIsAComment", "#portNo=1\n  #verify=1\n", {}, {},
     {{"portNo", "12411"}, {"verify", "2"}},
     "Error in %F: line 2: \"#verify=1\": unknown symbol"},
    {"DuplicateKeyInOneFileKeepsTheFirst", "portNo=1\nPortNo=2\n", {}, {}, {{"portNo", "1"}},
     "Error in %F: line 2: \"PortNo=2\": PortNo already set in line 1"},
    {"KeyInBothFilesKeepsTheMainFile", "portNo=1\n", "\nportNo 2\n", {}, {{"portNo", "1"}},
     "Error in %F-root: line 2: \"portNo=2\": portNo already set in line 1"},
    {"OnlyTheFirstErrorIsStoredAndReadingGoesOn", "bogus=1\nportNo=x\nverify=1\n", {}, {},
     {{"portNo", "12411"}, {"verify", "1"}}, "Error in %F: line 1: \"bogus=1\": unknown symbol"},
    {"AutoForMaxOpenSessions", "maxOpenSessions=AUTO\n", {}, {}, {{"maxOpenSessions", "3"}}, ""},
    {"OnOffAndSignedIntegers", "verify=on\ndefaultSpeed=off\nhistoryLength=  -12\n", {}, {},
     {{"verify", "1"}, {"defaultSpeed", "0"}, {"historyLength", "-12"}}, ""},
    {"TrailingLetterIsAnInvalidInteger", "verify=3x\n", {}, {}, {{"verify", "2"}},
     "Error in %F: line 1: \"verify=3x\": invalid integer <3x>"},
    {"CarriageReturnStaysInTheValue", "portNo=1\r\n", {}, {}, {{"portNo", "12411"}},
     "Error in %F: line 1: \"portNo=1\r\": invalid integer <1\r>"},
    {"InvalidBoolean", "simulation=yes\n", {}, {}, {{"simulation", "off"}},
     "Error in %F: line 1: \"simulation=yes\": invalid boolean"},
    {"EmptyKeyIsUnknown", "=value\n", {}, {}, {}, "Error in %F: line 1: \"=value\": unknown symbol"},
    {"MaxStoreMBsIsRefused", "maxStoreMBs=100\n", {}, {}, {},
     "Error in %F: line 1: \"maxStoreMBs=100\": : use maxMBytesInSpoolDir (see TAVserver/config.eg)"},
    {"ImageFileIsRefused", "imageFile=/tmp/x\n", {}, {}, {},
     "Error in %F: line 1: \"imageFile=/tmp/x\": now internal, remove line"},
    {"UserAndGroupInTheMainFileAreIgnored", "user=alice\ngroup=staff\n", {}, {},
     {{".user", "tavserve"}, {".uid", "4243"}, {".group", "tavserve"}, {".gid", "4242"}}, ""},
    {"UserAndGroupInTheRootFile", "portNo=1\n", "user=alice\ngroup=staff\n", {},
     {{".user", "alice"}, {".uid", "1001"}, {".group", "staff"}, {".gid", "50"}}, ""},
    {"UnknownUserInTheRootFile", "portNo=1\n", "user=bob\n", {}, {{".user", "tavserve"}, {".uid", "4243"}},
     "Error in %F-root: line 1: \"user=bob\": Unknown user: bob"},
    {"LogRequestsAtLevelOne", "logRequests=on\n", {}, {}, {{"logLevel", "3"}, {".logLevel", "3"}}, ""},
    {"LogVerboseAtLevelOne", "logVerbose=true\n", {}, {}, {{"logLevel", "4"}}, ""},
    {"LogSubProcessAtLevelOne", "logSubProcess=1\n", {}, {}, {{"logLevel", "5"}}, ""},
    {"LogRequestsOff", "logRequests=off\n", {}, {}, {{"logLevel", "1"}}, ""},
    {"LogRequestsWithLevelFourInForce", "logLevel=4\n", {}, "logRequests=on\n", {{"logLevel", "4"}}, ""},
    {"LogKeysCompareWithTheLevelInForce", "logLevel=4\n", {}, "logLevel=2\nlogRequests=on\n",
     {{"logLevel", "2"}}, ""},
    {"LogKeysNeverLowerTheLevelOfTheFile", "logLevel=4\nlogRequests=on\n", {}, {}, {{"logLevel", "4"}}, ""},
    {"PlainFields",
     "statusPortNo=8080\nmaxCopies=-3\nwaitForCD=+5\norganization=ACME Ltd\nlaser=off\nimageOnTheFly=0\n"
     "removeSessions=on\neMailOnError=ops@example.org\n",
     {}, {},
     {{".statusPortNo", "8080"}, {".maxCopies", "-3"}, {".waitForCD", "5"}, {".organization", "ACME Ltd"},
      {".laser", "off"}, {".imageOnTheFly", "off"}, {".removeSessions", "on"},
      {".eMailOnError", "ops@example.org"}},
     ""},
    {"PlainDecimalAllowsNoLetters", "maxCopies=12x\n", {}, {}, {{".maxCopies", "10"}},
     "Error in %F: line 1: \"maxCopies=12x\": invalid integer value"},
    {"PlainDecimalAllowsOneSign", "waitForCD=+-5\n", {}, {}, {{".waitForCD", "10"}},
     "Error in %F: line 1: \"waitForCD=+-5\": invalid integer value"},
    {"StatusPortBeyondSixteenBits", "statusPortNo=70000\n", {}, {}, {{".statusPortNo", "0"}},
     "Error in %F: line 1: \"statusPortNo=70000\": invalid integer value"},
    {"IgnoredKeys", "maxSpeed=fast\nMAXVERIFYSPEED=x\nCDwriters=0,0,0\ncdrom=/dev/sr0\ncdrecordDevArg=x\n", {}, {},
     {}, ""},
    {"HomeDirSetsHome", "homeDir=/srv/tav\n", {}, {}, {{".HOME", "/srv/tav"}}, ""},
    {"DeviceLineCreatesAnItem", "device.PLEXTOR-1.CD=on\n", {}, {}, {{"device.plextor-1.cd", "1"}}, ""},
    {"CreatingDeviceLineDoesNotCountAsSetting", "device.a.CD=4\ndevice.a.CD=8\n", {}, {}, {{"device.a.CD", "8"}},
     ""},
    {"DeviceLineOnTheNextReading", "device.a.CD=4\n", {}, "device.a.CD=12\n", {{"device.a.CD", "12"}}, ""},
    {"DeviceValueFollowsTheIntegerRule", "device.a.CD=fast\n", {}, {}, {},
     "Error in %F: line 1: \"device.a.CD=fast\": invalid integer <fast>"},
    {"DevicePrefixNeedsItsExactCase", "Device.a.CD=4\n", {}, {}, {},
     "Error in %F: line 1: \"Device.a.CD=4\": unknown symbol"},
};

class ReadFilesTest : public ConfigTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFilesTest, AppliesTheLines) {
  const ReadCase& c = GetParam();
  std::unique_ptr<Config> config = load(c.mainFile, c.rootFile);
  // The same Config object reads again, so configured values and the log level in force carry over
  // from the first reading; a newly built one would start from defaults.
  if (c.rereadMainFile) {
    write("etc/config", *c.rereadMainFile);
    config->readFiles();
  }
  for (const auto& [what, expected] : c.expect) EXPECT_EQ(observe(*config, what), expected) << what;
  // One replacement is enough, as a row names the path at most once. For the root file the pattern
  // is "%F-root", which works because its path is the main path plus "-root".
  std::string error = c.error;
  if (size_t at = error.find("%F"); at != std::string::npos) error.replace(at, 2, configPath());
  // Checked for rows without an error too, so a line that is refused unexpectedly fails the test
  // even if the values happen to match.
  EXPECT_EQ(config->errorText(), error);
  EXPECT_EQ(config->errorPriority(), error.empty() ? 0 : 100);
}

// The row names become the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadFilesTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// A file of size 0 counts as missing, so it is written anew before it is read.
TEST_F(ConfigTest, EmptyConfigFileIsReplacedByTheDefaultFile) {
  std::unique_ptr<Config> config = load("");
  std::string file = read("etc/config");
  // The file was rendered before it was read and the expectation is rendered afterwards, so equal
  // texts also show that reading the defaults back alters nothing that is rendered.
  EXPECT_EQ(file, "# Configuration of TAVserver\n# See config.html for details\n\n" +
                      config->renderConfig());
  // The generated file reads back without a single line error.
  EXPECT_EQ(config->errorText(), "");
  // The greeting names its own full path, so its text depends on the directory it was made in.
  EXPECT_EQ(read("etc/greeting"), "Welcome to TAVserver.\n\nThis is the contents of " + path("etc/greeting") + ".\n");
  EXPECT_NE(read("etc/waitForCD").find("$reservedMinutes"), std::string::npos);
}

// Only a missing or zero-length file is generated; one byte of content is enough to keep it.
TEST_F(ConfigTest, ExistingGreetingFileIsKept) {
  write("etc/greeting", "Hello\n");
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(read("etc/greeting"), "Hello\n");
}

// With the directory missing, creating the file fails and so does opening it a moment later. The
// creation error comes first and is the one that stays stored, while the items keep their
// defaults.
TEST_F(ConfigTest, ConfigFileThatCannotBeCreated) {
  ::setenv("CONFIGDIR", path("missing").c_str(), 1);
  // Capturing has to start before the constructor runs, because the password message is printed
  // during construction.
  testing::internal::CaptureStdout();
  Config config("", systemFiles());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(config.errorText(), "Cannot create configFile " + path("missing/config"));
  EXPECT_EQ(config.errorPriority(), 100);
  EXPECT_EQ(config.getActiveInt("portNo"), 12411);
  // The password bootstrap fails too; that goes to standard output.
  EXPECT_EQ(out, "Config::load(): Cannot write password to " + path("missing/password") + "\n");
}

// A directory in the file's place fails to read even for root, whom permission bits would not
// stop. As long as stat gives it a size above 0 it counts as present, so no default is created and
// the failure comes from reading.
TEST_F(ConfigTest, ConfigFileThatCannotBeRead) {
  std::filesystem::create_directory(configPath());
  Config config("", systemFiles());
  EXPECT_EQ(config.errorText(), "Cannot open the config file " + configPath());
}

// Reading a directory fails with an error other than ENOENT, so it is not taken for a missing root
// file. The exception is thrown only after activation, which is why portNo is already 1.
TEST_F(ConfigTest, UnreadableRootFileIsReportedAfterTheMainFileIsInForce) {
  std::filesystem::create_directory(configPath() + "-root");
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(config->getActiveInt("portNo"), 1);
  EXPECT_EQ(config->errorText(), "Cannot open the config file " + configPath() + "-root");
}

TEST_F(ConfigTest, LongLineIsReadInPiecesThatEachCountAsALine) {
  std::string longLine = "organization=" + std::string(1987, 'x');  // 2000 bytes
  std::unique_ptr<Config> config = load(longLine + "\nportNo=7\n");
  EXPECT_EQ(config->organization(), std::string(1023 - 13, 'x'));
  EXPECT_EQ(config->errorText(), "Error in " + configPath() + ": line 2: \"" + std::string(977, 'x') +
                                     "=\": unknown symbol");
  EXPECT_EQ(config->getActiveInt("portNo"), 7);
  EXPECT_EQ(config->item(config->indexOf("portNo")).line, 3);
}

TEST_F(ConfigTest, ReadingResetsLinesEditorValuesMessagesAndWriterCount) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  int index = config->indexOf("portNo");
  config->setEditorText(index, "99");
  config->setMessage(index, "note");
  config->setWriterCount(3);
  write("etc/config", "portNo=2\n");
  config->readFiles();
  ConfigItem item = config->item(index);
  EXPECT_EQ(std::get<int>(item.activeValue), 2);
  // The editor value is reset before the new lines are applied, so it takes the 1 of the first
  // reading, neither the typed 99 nor the new 2.
  EXPECT_EQ(std::get<int>(item.editorValue), 1);  // the configured value before this reading
  EXPECT_EQ(item.message, "");
  EXPECT_EQ(config->writerCount(), 0);
  EXPECT_EQ(config->errorText(), "");
}

// The log gets its settings from readFiles once the state lock is released, and supportForm=off
// shows up there as memoryLog being false.
TEST_F(ConfigTest, ReadingPushesTheLogSettings) {
  std::unique_ptr<Config> config = load("logLevel=4\ndebug=POST\nsupportForm=off\n");
  LogSettings settings = Log::instance().settings();
  EXPECT_EQ(settings.level, 4);
  EXPECT_EQ(settings.logDir, path("log"));
  EXPECT_EQ(settings.debugTopics, "POST");
  EXPECT_FALSE(settings.memoryLog);
  EXPECT_EQ(config->debugTopics(), "POST");
}

// Level 2 must be in force before the second reading, because the new settings are passed to the
// log only after the lines, and their L2 messages, have been handled.
TEST_F(ConfigTest, FirstLineErrorAndRootUserAreLogged) {
  std::unique_ptr<Config> config = load("logLevel=2\n");
  // Opened after the first load, so the messages looked for below come from the second reading.
  Log::instance().open(false);
  write("etc/config", "logLevel=2\nbogus=1\nalso=bad\n");
  write("etc/config-root", "user=alice\n");
  config->readFiles();
  Log::instance().close();
  std::string log = read("log/log");
  EXPECT_NE(log.find(" L1 Error in " + configPath() + ": line 2: \"bogus=1\": unknown symbol\n"), std::string::npos);
  // The second bad line is dropped without a trace: a line error is logged only if setError
  // accepted it as the first.
  EXPECT_EQ(log.find("also=bad"), std::string::npos);
  EXPECT_NE(log.find(" L2 user = alice, uid = 1001\n"), std::string::npos);
  EXPECT_NE(log.find(" L2 Reading root config file " + configPath() + "-root...\n"), std::string::npos);
}

}  // namespace
}  // namespace tav
