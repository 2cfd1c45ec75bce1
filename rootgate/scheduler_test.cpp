// setScheduler: argument checks, ownership refusals and the real change.

#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "rootgate/helper_runner.h"

namespace tav::testing {
namespace {

// A sleeping child, optionally of another user, killed and reaped at the
// end. It execs sleep so that, like the daemon's tools, it is an ordinary
// dumpable process whose /proc entry shows its owner.
class SleepingChild {
 public:
  // Returns once the child's /proc entry names sleep. The tests can then hand its pid to the
  // helper without racing the fork.
  explicit SleepingChild(std::optional<uid_t> uid = std::nullopt) {
    pid_ = fork();
    if (pid_ == 0) {
      // The groups and the group id go before setuid: once root is given up, the kernel allows
      // neither change. _exit keeps the child from running the test program's exit handlers or
      // flushing buffers copied by fork.
      if (uid && (setgroups(0, nullptr) != 0 || setgid(nobodyGid()) != 0 || setuid(*uid) != 0)) _exit(126);
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the exec has happened, so /proc shows the final owner.
    std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    // 500 tries of 2 ms give the exec about one second at most.
    for (int i = 0; i < 500; ++i) {
      char target[256];
      ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
      // readlink adds no terminating zero, so the string is built from exactly the n bytes
      // returned.
      if (n > 0 && std::string(target, static_cast<size_t>(n)).find("sleep") != std::string::npos) break;
      usleep(2000);
    }
  }
  ~SleepingChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

HelperRun schedule(const std::vector<std::string>& arguments) {
  return runHelper(HelperCall(builtHelper("setScheduler"), arguments));
}

// Asks the kernel instead of trusting the helper's output, so a status of 0 without a real change
// would still fail the test.
void expectPolicy(pid_t pid, int policy, int priority) {
  EXPECT_EQ(sched_getscheduler(pid), policy);
  sched_param parameters{};
  sched_getparam(pid, &parameters);
  EXPECT_EQ(parameters.sched_priority, priority);
}

// A wrong number of arguments ends with status 2 and the usage text, a wrong value among three
// with status 1. Each three-argument row has a single bad value, so its message can only come from
// that check. 0 and 100 lie just outside the priority range, and 99999999999 does not fit a 32-bit
// pid.
TEST(SetSchedulerTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;
  } cases[] = {
      {{}, 2, "three arguments are needed"},
      {{"1", "RR"}, 2, "three arguments are needed"},
      {{"1", "RR", "97", "x"}, 2, "three arguments are needed"},
      {{"x", "RR", "97"}, 1, "the pid must be a positive decimal number"},
      {{"0", "RR", "97"}, 1, "the pid must be a positive decimal number"},
      {{"-1", "RR", "97"}, 1, "the pid must be a positive decimal number"},
      {{"99999999999", "RR", "97"}, 1, "the pid must be a positive decimal number"},
      {{"1", "FIFO", "97"}, 1, "unknown scheduling policy FIFO (only RR)"},
      {{"1", "rr", "97"}, 1, "unknown scheduling policy rr (only RR)"},
      {{"1", "RR", "0"}, 1, "the priority must be a decimal number from 1 to 99"},
      {{"1", "RR", "100"}, 1, "the priority must be a decimal number from 1 to 99"},
      {{"1", "RR", "+5"}, 1, "the priority must be a decimal number from 1 to 99"},
  };
  for (const Case& c : cases) {
    HelperRun run = schedule(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.firstLine;
    // Only the first line is compared, because the usage text may follow it. Without a line feed,
    // find gives npos and substr takes the whole text.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "setScheduler: " + c.firstLine);
    if (c.status == 2) {
      EXPECT_NE(run.err.find("usage: setScheduler PID RR PRIORITY"), std::string::npos);
    }
  }
}

TEST(SetSchedulerTest, RefusesAProcessThatDoesNotExist) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Until it is reaped, the ended child stays as a zombie and its pid still names a process.
  waitpid(gone, nullptr, 0);
  HelperRun run = schedule({std::to_string(gone), "RR", "97"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "setScheduler: no process " + std::to_string(gone) + "\n");
}

TEST(SetSchedulerTest, RootCallerSchedulesAnyProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // The child's owner differs from the caller, so success shows that root is exempt from the
  // ownership rule.
  SleepingChild child(nobodyUid());
  HelperRun run = schedule({std::to_string(child.pid()), "RR", "97"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  expectPolicy(child.pid(), SCHED_RR, 97);
}

TEST(SetSchedulerTest, OrdinaryCallerIsRefusedAnotherUsersProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir bin;
  std::string helper = installCopy(bin, "setScheduler", false);
  SleepingChild rootChild;
  HelperRun run = runHelper(
      HelperCall(helper, {std::to_string(rootChild.pid()), "RR", "97"}).asUser(nobodyUid(), nobodyGid()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "setScheduler: process " + std::to_string(rootChild.pid()) + " does not belong to you\n");
  // The policy is read back as well, since a refusal must leave the process as it was.
  expectPolicy(rootChild.pid(), SCHED_OTHER, 0);
}

// As installed: set-user-id root, called by the daemon's user for one of
// its tools. Its own process gets the change; root's does not.
TEST(SetSchedulerTest, SetUserIdCopyActsOnlyForTheCallersProcesses) {
  TempDir bin;
  if (!setUserIdWorksIn(bin)) GTEST_SKIP() << "set-user-id programs cannot run here";
  std::string helper = installCopy(bin, "setScheduler", true);
  SleepingChild own(nobodyUid());
  SleepingChild rootChild;
  // Both calls share the helper copy and the caller, so only the owner of the target can decide
  // the outcome. The helper judges by getuid(), which remains the caller's id when the set-user-id
  // bit makes the effective id root.
  auto asNobody = [&](pid_t pid) {
    return runHelper(HelperCall(helper, {std::to_string(pid), "RR", "97"}).asUser(nobodyUid(), nobodyGid()));
  };
  HelperRun granted = asNobody(own.pid());
  EXPECT_EQ(granted.status, 0) << granted.err;
  expectPolicy(own.pid(), SCHED_RR, 97);
  HelperRun refused = asNobody(rootChild.pid());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "setScheduler: process " + std::to_string(rootChild.pid()) + " does not belong to you\n");
  expectPolicy(rootChild.pid(), SCHED_OTHER, 0);
}

}  // namespace
}  // namespace tav::testing
