// REVuvodAzaz -listIDEDevices and -scsi on fake /proc/ide and /sys trees.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "rootgate/helper_runner.h"
#include "rootgate/ide_listing.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built helper with the mode as its first argument; the environment points it at a fake
// tree.
HelperRun runMode(const std::string& mode, const std::vector<std::string>& environment,
                  std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments{mode};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return runHelper(HelperCall(builtHelper("REVuvodAzaz"), arguments).withEnvironment(environment));
}

// A /proc/ide like the kernel's: interface directories with the drives,
// hdX links to them.
void makeIdeTree(const std::string& root) {
  // The drives differ in one respect each: hda and hdc are complete and reached through links, hdd
  // lacks a driver, hde is a plain directory with two words in its media file, and hdq has a
  // control character there.
  fs::create_directories(root + "/ide0/0.0");
  fs::create_directories(root + "/ide1/1.0");
  fs::create_directories(root + "/ide1/1.1");
  fs::create_directories(root + "/hde");
  fs::create_directories(root + "/hdq");
  writeFile(root + "/ide0/0.0/media", "disk\n");
  writeFile(root + "/ide0/0.0/driver", "ide-disk version 1.18\n");
  writeFile(root + "/ide1/1.0/media", "cdrom\n");
  writeFile(root + "/ide1/1.0/driver", "ide-cdrom version 4.61\n");
  writeFile(root + "/ide1/1.1/media", "cdrom\n");  // no driver file
  writeFile(root + "/hde/media", "cd rom\n");       // first word only
  writeFile(root + "/hde/driver", "ide-scsi\n");
  // The escape ends before the r, which is no hexadecimal digit, so the file holds cd, the byte 1
  // and rom.
  writeFile(root + "/hdq/media", "cd\x01rom\n");   // not plain text
  writeFile(root + "/hdq/driver", "ide-cdrom\n");
  // The link targets are relative and resolve from the directory that holds the link, so the tree
  // works wherever the temporary directory lies.
  fs::create_directory_symlink("ide0/0.0", root + "/hda");
  fs::create_directory_symlink("ide1/1.0", root + "/hdc");
  fs::create_directory_symlink("ide1/1.1", root + "/hdd");
  writeFile(root + "/drivers", "ide-cdrom version 4.61\n");
}

TEST(ListIdeDevicesTest, PrintsDeviceMediaAndDriverOfEachDrive) {
  TempDir dir;
  makeIdeTree(dir / "ide");
  // The slash binds tighter than the plus, so the path is joined first and then appended to the
  // variable's name.
  HelperRun run = runMode("-listIDEDevices", {"TAV_PROC_IDE_ROOT=" + dir / "ide"});
  EXPECT_EQ(run.status, 0) << run.err;
  // hdd and hdq are left out, while hde stays with its media cut to the first word. The driver is
  // cut the same way: "ide-disk version 1.18" becomes ide-disk.
  EXPECT_EQ(run.out, "/dev/hda disk ide-disk\n/dev/hdc cdrom ide-cdrom\n/dev/hde cd ide-scsi\n");
}

TEST(ListIdeDevicesTest, MachineWithoutProcIdePrintsNothing) {
  TempDir dir;
  HelperRun run = runMode("-listIDEDevices", {"TAV_PROC_IDE_ROOT=" + dir / "missing"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
}

TEST(ListIdeDevicesTest, SetUserIdCopyIgnoresTheCallersTree) {
  TempDir dir;
  if (!setUserIdWorksIn(dir)) GTEST_SKIP() << "set-user-id programs cannot run here";
  makeIdeTree(dir / "ide");
  HelperRun run = runHelper(HelperCall(installCopy(dir, "REVuvodAzaz", true), {"-listIDEDevices"})
                                .withEnvironment({"TAV_PROC_IDE_ROOT=" + dir / "ide"})
                                .asUser(nobodyUid(), nobodyGid()));
  EXPECT_EQ(run.status, 0) << run.err;
  // The fake hdc would print ide-cdrom, so finding that word would mean the caller's tree had been
  // read.
  EXPECT_EQ(run.out.find("ide-cdrom"), std::string::npos);
}

// A major number covers two drives, at minors 0 and 64. Minors in between are partitions: 22:65 is
// the first partition of hdd and gets no name. Major 8 belongs to SCSI disks.
TEST(IdeNameTest, NamesWholeIdeDevicesOnly) {
  struct Case {
    unsigned major, minor;
    std::optional<std::string> name;
  } cases[] = {
      {3, 0, "hda"}, {3, 64, "hdb"}, {22, 0, "hdc"}, {22, 64, "hdd"}, {33, 0, "hde"},
      {91, 64, "hdt"}, {3, 1, std::nullopt}, {22, 65, std::nullopt}, {8, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ideNameFor(c.major, c.minor), c.name) << c.major << ":" << c.minor;
}

TEST(ScsiRescanTest, WritesEveryHostsScanFileAndNothingElse) {
  TempDir dir;
  std::string hosts = dir / "sys/class/scsi_host";
  // host10 is there to tell number order from text order, and hostx to show that a name without a
  // number is passed over even though it has a scan file.
  for (const char* host : {"host0", "host2", "host10", "host7", "host5", "hostx"}) {
    fs::create_directories(hosts + "/" + host);
  }
  for (const char* host : {"host0", "host2", "host10", "hostx"}) writeFile(hosts + "/" + host + "/scan", "");
  writeFile(dir / "elsewhere", "");
  // Opening a link with O_NOFOLLOW fails with ELOOP, which gives the "Too many levels" text
  // expected below.
  fs::create_symlink(dir / "elsewhere", hosts + "/host5/scan");  // never followed
  // host7 has no scan file: it is not created.
  HelperRun run = runMode("-scsi", {"TAV_SYS_ROOT=" + dir / "sys"});
  // One failed host is enough for status 1, yet host10 is still scanned although host5 and host7
  // fail before it.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "host0: rescan requested\nhost2: rescan requested\nhost10: rescan requested\n");
  EXPECT_EQ(run.err,
            "REVuvodAzaz: cannot rescan host5: Too many levels of symbolic links\n"
            "REVuvodAzaz: cannot rescan host7: No such file or directory\n");
  // The comparison is exact: neither a line feed nor the string's terminating zero may be written.
  for (const char* host : {"host0", "host2", "host10"}) EXPECT_EQ(readFile(hosts + "/" + host + "/scan"), "- - -");
  EXPECT_EQ(readFile(hosts + "/hostx/scan"), "");
  EXPECT_EQ(readFile(dir / "elsewhere"), "");
  EXPECT_FALSE(fs::exists(hosts + "/host7/scan"));
}

TEST(ScsiRescanTest, NoHostsIsNotAnError) {
  TempDir dir;
  // The sys directory is not created, so even the path above the hosts is absent.
  HelperRun run = runMode("-scsi", {"TAV_SYS_ROOT=" + dir / "sys"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
}

TEST(HelperModesTest, UnknownModeOrExtraArgumentIsAUsageError) {
  // The first element is spelled out as a vector because it gives the list its element type;
  // nested braces alone would not. The rows cover no mode, unknown modes, a missing dash, wrong
  // case, and valid modes with one argument too many.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{}, {"-help"}, {"pam"}, {"-PAM"}, {"-scsi", "host0"},
        {"-listIDEDevices", "/proc/ide"}}) {
    HelperRun run = runHelper(HelperCall(builtHelper("REVuvodAzaz"), arguments));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: REVuvodAzaz -pam | -prepareDevice dev=DEVICE uid=UID | -scsi | -listIDEDevices"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tav::testing
