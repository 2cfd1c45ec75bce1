// REVuvodAzaz -prepareDevice: what it refuses and what it hands over.
// Device nodes made for the test live in a temporary directory below
// /dev/shm, which the kernel mounts without device access: the nodes can
// be examined and given away, never opened as devices.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "rootgate/helper_runner.h"

namespace tav::testing {
namespace {

constexpr uid_t kTestUid = 4242;

// The helper gets exactly the environment passed here, so by default it runs with none and nothing
// from the tester's shell can change a result.
HelperRun prepare(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
  std::vector<std::string> all{"-prepareDevice"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return runHelper(HelperCall(builtHelper("REVuvodAzaz"), all).withEnvironment(std::move(environment)));
}

// lstat leaves a final link unfollowed, so a test can check that the link kept its owner while its
// target changed hands.
struct stat statOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Each test gets fresh directories: dev_ for nodes and links the helper is asked about, facts_ for
// imitation kernel trees. A test that calls makeNode must look at skipped_ before using the
// returned path, because nodes cannot be made everywhere.
class PrepareDeviceTest : public ::testing::Test {
 protected:
  // A device node in the temporary directory below /dev, or a skipped test.
  std::string makeNode(const std::string& name, mode_t kind, unsigned major, unsigned minor) {
    std::string path = dev_ / name;
    if (mknod(path.c_str(), kind | 0640, makedev(major, minor)) != 0) {
      skipped_ = true;
      return "";
    }
    // The umask may have cut bits from the mode given to mknod; later checks compare exact modes,
    // so it is set again.
    chmod(path.c_str(), 0640);
    return path;
  }
  std::vector<std::string> factsEnvironment() const {
    // The slash binds tighter than the plus, so each entry is the variable name followed by a full
    // path inside facts_.
    return {"TAV_SYS_ROOT=" + facts_ / "sys", "TAV_PROC_IDE_ROOT=" + facts_ / "ide"};
  }
  void fakeSgType(unsigned minor, const std::string& type) {
    // Mirrors the path isScsiCdGeneric builds: minor 200 becomes sys/dev/char/21:200/device/type.
    std::string dir = facts_ / ("sys/dev/char/21:" + std::to_string(minor) + "/device");
    std::filesystem::create_directories(dir);
    writeFile(dir + "/type", type);
  }
  void fakeIdeMedia(const std::string& name, const std::string& media) {
    std::filesystem::create_directories(facts_ / ("ide/" + name));
    writeFile(facts_ / ("ide/" + name + "/media"), media);
  }

  // Has to lie below /dev, or the prefix check would refuse every node before its kind was looked
  // at.
  TempDir dev_{"/dev/shm"};
  TempDir facts_;
  bool skipped_ = false;
};

// The cases walk through prepareDevice's checks: prefix, existence, resolved place, node kind,
// CD/DVD test. Messages quote the path as given, so to-null appears by its link name though the
// numbers are those of /dev/null. Needs to run as root, since another caller would be refused uid
// 4242 before the path was looked at.
TEST_F(PrepareDeviceTest, RefusesWhatIsNoCdDvdDeviceBelowDev) {
  TempDir plain;
  writeFile(plain / "file", "x");
  writeFile(dev_ / "file", "x");
  symlink("/etc/passwd", (dev_ / "to-passwd").c_str());
  symlink("/dev/null", (dev_ / "to-null").c_str());
  symlink((plain / "file").c_str(), (dev_ / "to-tmp").c_str());
  struct Case {
    std::string device;
    std::string message;
  } cases[] = {
      {plain / "file", plain / "file" + " is not an absolute path below /dev"},
      {"/etc/passwd", "/etc/passwd is not an absolute path below /dev"},
      {"dev/null", "dev/null is not an absolute path below /dev"},
      {"/dev/", "/dev/ is not an absolute path below /dev"},
      {"/dev/tav-no-such-node", "/dev/tav-no-such-node does not exist"},
      {dev_ / "to-passwd", dev_ / "to-passwd" + " leads outside /dev"},
      {dev_ / "to-tmp", dev_ / "to-tmp" + " leads outside /dev"},
      {"/dev/../etc/passwd", "/dev/../etc/passwd leads outside /dev"},
      {dev_ / "file", dev_ / "file" + " is not a device node"},
      {dev_.path(), dev_.path() + " is not a device node"},
      {"/dev/null", "/dev/null is not a CD/DVD device (major 1, minor 3)"},
      {dev_ / "to-null", dev_ / "to-null" + " is not a CD/DVD device (major 1, minor 3)"},
  };
  // /dev/null and /etc/passwd are the machine's real files, so their state is noted first and
  // compared after the refusals.
  struct stat nullBefore = statOf("/dev/null");
  struct stat passwdBefore = statOf("/etc/passwd");
  for (const Case& c : cases) {
    HelperRun run = prepare({"dev=" + c.device, "uid=" + std::to_string(kTestUid)});
    EXPECT_EQ(run.status, 1) << c.device;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "REVuvodAzaz: " + c.message + "\n");
  }
  EXPECT_EQ(statOf("/dev/null").st_uid, nullBefore.st_uid);
  EXPECT_EQ(statOf("/dev/null").st_mode, nullBefore.st_mode);
  EXPECT_EQ(statOf("/etc/passwd").st_uid, passwdBefore.st_uid);
  EXPECT_EQ(statOf(plain / "file").st_uid, geteuid());
}

// Status 1 marks a well-formed call with a bad value, status 2 a call of the wrong shape.
// 4294967295 is one above kMaxUid, and "12 " fails on its blank. Parsing ends each case, so
// /dev/null is never examined.
TEST_F(PrepareDeviceTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;
  } cases[] = {
      {{"dev=/dev/null", "uid=abc"}, 1, "the uid must be a decimal number"},
      {{"dev=/dev/null", "uid=-1"}, 1, "the uid must be a decimal number"},
      {{"dev=/dev/null", "uid=4294967295"}, 1, "the uid must be a decimal number"},
      {{"dev=/dev/null", "uid=12 "}, 1, "the uid must be a decimal number"},
      {{"dev=/dev/null", "uid="}, 1, "the uid must be a decimal number"},
      {{"dev=", "uid=0"}, 1, "the device must be given"},
      {{}, 2, "dev= and uid= are both needed"},
      {{"dev=/dev/null"}, 2, "dev= and uid= are both needed"},
      {{"dev=/dev/null", "dev=/dev/zero", "uid=0"}, 2, "unexpected argument dev=/dev/zero"},
      {{"dev=/dev/null", "uid=0", "mode=777"}, 2, "unexpected argument mode=777"},
      {{"/dev/null", "0"}, 2, "unexpected argument /dev/null"},
  };
  for (const Case& c : cases) {
    HelperRun run = prepare(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.firstLine;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "REVuvodAzaz: " + c.firstLine);
    if (c.status == 2) {
      EXPECT_NE(run.err.find("usage: REVuvodAzaz"), std::string::npos);
    }
  }
}

TEST_F(PrepareDeviceTest, GivesScsiCdNodeToTheUserAndKeepsItsGroup) {
  std::string node = makeNode("sr9", S_IFBLK, 11, 200);
  if (skipped_) GTEST_SKIP() << "cannot make device nodes here";
  symlink(node.c_str(), (dev_ / "cdrom").c_str());
  gid_t group = statOf(node).st_gid;
  // Reversed argument order and a link instead of the node: the output must still name the node
  // that the link leads to.
  HelperRun run = prepare({"uid=" + std::to_string(kTestUid), "dev=" + dev_ / "cdrom"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, node + " given to uid 4242\n");
  struct stat after = statOf(node);
  EXPECT_EQ(after.st_uid, kTestUid);
  EXPECT_EQ(after.st_gid, group);
  // 0640 already lets the owner read and write, so the mode comes out unchanged.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_TRUE(S_ISLNK(statOf(dev_ / "cdrom").st_mode));
  EXPECT_EQ(statOf(dev_ / "cdrom").st_uid, geteuid());
}

TEST_F(PrepareDeviceTest, AddsReadAndWriteForTheOwner) {
  std::string node = makeNode("sr8", S_IFBLK, 11, 201);
  if (skipped_) GTEST_SKIP() << "cannot make device nodes here";
  // 0044 gives the owner nothing; adding 0600 makes 0644, with the group and other bits untouched.
  chmod(node.c_str(), 0044);
  HelperRun run = prepare({"dev=" + node, "uid=0"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(statOf(node).st_mode & 07777, 0644u);
}

// Kind, major and minor decide, not the file names. Major 22 minor 64 maps to hdd, whose media is
// disk; minor 1 maps to no drive at all.
TEST_F(PrepareDeviceTest, ScsiGenericAndIdeNodesNeedTheKernelToSayCdDvd) {
  struct Case {
    std::string name;
    mode_t kind;
    unsigned major, minor;
    bool accepted;
  } cases[] = {
      {"sg-cd", S_IFCHR, 21, 200, true},      // SCSI type 5
      {"sg-worm", S_IFCHR, 21, 201, true},    // SCSI type 4
      {"sg-disk", S_IFCHR, 21, 202, false},   // SCSI type 0
      {"sg-unknown", S_IFCHR, 21, 203, false},
      {"hdc", S_IFBLK, 22, 0, true},          // media cdrom
      {"hdd", S_IFBLK, 22, 64, false},        // media disk
      {"hdc1", S_IFBLK, 22, 1, false},        // a partition
      {"hda", S_IFBLK, 3, 0, false},          // no /proc/ide entry
      {"sda", S_IFBLK, 8, 0, false},          // a SCSI disk
      {"sr-as-char", S_IFCHR, 11, 0, false},  // wrong kind for major 11
  };
  // Minor 203 and hda have no entry here, so their lookup finds nothing and the node is refused.
  fakeSgType(200, "5\n");
  fakeSgType(201, "4\n");
  fakeSgType(202, "0\n");
  fakeIdeMedia("hdc", "cdrom\n");
  fakeIdeMedia("hdd", "disk\n");
  for (const Case& c : cases) {
    std::string node = makeNode(c.name, c.kind, c.major, c.minor);
    if (skipped_) GTEST_SKIP() << "cannot make device nodes here";
    HelperRun run = prepare({"dev=" + node, "uid=" + std::to_string(kTestUid)}, factsEnvironment());
    EXPECT_EQ(run.status, c.accepted ? 0 : 1) << c.name << ": " << run.err;
    EXPECT_EQ(statOf(node).st_uid, c.accepted ? kTestUid : geteuid()) << c.name;
    if (!c.accepted) {
      EXPECT_NE(run.err.find(" is not a CD/DVD device (major " + std::to_string(c.major)),
                std::string::npos) << run.err;
    }
  }
}

TEST_F(PrepareDeviceTest, OrdinaryUserMayGiveDevicesOnlyToHimself) {
  TempDir bin;
  // The copy lies in a directory open to other users, so the user nobody can run it whatever the
  // rights on the build directory.
  std::string helper = installCopy(bin, "REVuvodAzaz", false);
  uid_t nobody = nobodyUid();
  auto asNobody = [&](const std::string& uid) {
    return runHelper(HelperCall(helper, {"-prepareDevice", "dev=/dev/null", "uid=" + uid})
                         .asUser(nobody, nobodyGid()));
  };
  // /dev/null would fail the CD/DVD test too, so this message shows that the uid check comes
  // first; with his own uid the call gets as far as that test.
  HelperRun other = asNobody("0");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "REVuvodAzaz: uid 0 is not yours: only root may give a device to another user\n");
  HelperRun own = asNobody(std::to_string(nobody));
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, "REVuvodAzaz: /dev/null is not a CD/DVD device (major 1, minor 3)\n");
}

// As installed: set-user-id root, called by an ordinary user. The caller's
// fake kernel facts must be ignored; a real CD node is handed over.
TEST_F(PrepareDeviceTest, SetUserIdCopyActsAsRootButIgnoresCallersFacts) {
  TempDir bin;
  if (!setUserIdWorksIn(bin)) GTEST_SKIP() << "set-user-id programs cannot run here";
  std::string sr = makeNode("sr7", S_IFBLK, 11, 202);
  std::string sg = makeNode("sg7", S_IFCHR, 21, 210);
  if (skipped_) GTEST_SKIP() << "cannot make device nodes here";
  // Were the caller's variables obeyed, this type 5 would get sg7 accepted; the status 1 expected
  // below shows they are not.
  fakeSgType(210, "5\n");
  std::string helper = installCopy(bin, "REVuvodAzaz", true);
  uid_t nobody = nobodyUid();
  auto asNobody = [&](const std::string& node) {
    return runHelper(HelperCall(helper, {"-prepareDevice", "dev=" + node, "uid=" + std::to_string(nobody)})
                         .withEnvironment(factsEnvironment())
                         .asUser(nobody, nobodyGid()));
  };
  // sr7 needs no kernel facts, because block major 11 alone passes the test.
  HelperRun cd = asNobody(sr);
  EXPECT_EQ(cd.status, 0) << cd.err;
  EXPECT_EQ(statOf(sr).st_uid, nobody);
  HelperRun generic = asNobody(sg);
  EXPECT_EQ(generic.status, 1);
  EXPECT_EQ(statOf(sg).st_uid, 0u);
}

}  // namespace
}  // namespace tav::testing
