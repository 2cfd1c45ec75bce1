// REVuvodAzaz -pam against PAM configurations in a temporary directory.

#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <sys/stat.h>

#include <string>

#include "rootgate/helper_runner.h"

namespace tav::testing {
namespace {

// Both stacks need a line because authenticateWithPam runs pam_authenticate and then
// pam_acct_mgmt. pam_permit accepts without asking for the password.
constexpr const char* kPermitAll = "auth required pam_permit.so\naccount required pam_permit.so\n";
// The 0x7f byte would be refused in an account id, but readPassword rejects only NUL, so it has to
// reach PAM unchanged, as does the blank.
constexpr const char* kPassword = "Sw0rd fish:\x7f!";

// Each test writes a service file into its own dir_, then runs the built helper as a child process
// that gets the two login lines on standard input and the directory through TAV_PAM_CONFDIR. The
// verdict comes from the exit status and both output streams. The service must be written before
// login, because the helper reads it while it runs.
class PamHelperTest : public ::testing::Test {
 protected:
  // The file name has to equal kPamService, the name under which libpam looks for the service in
  // the directory.
  void useService(const std::string& text) { writeFile(dir_ / "tavserver", text); }

  HelperRun login(const std::string& input, bool keepInputOpen = false) {
    return runHelper(HelperCall(builtHelper("REVuvodAzaz"), {"-pam"})
                         .withInput(input, keepInputOpen)
                         .withEnvironment({"TAV_PAM_CONFDIR=" + dir_.path()}));
  }

  // A pam_exec check that accepts only user alice with kPassword, which it
  // can only have learnt through the helper's answer to the password prompt.
  void useConversationCheck() {
    writeFile(dir_ / "expected", kPassword);
    std::string script = dir_ / "check";
    // IFS= and -r keep blanks and backslashes as they are, and -d '' reads up to a NUL byte or the
    // end of the input. The status of read does not matter: the comparison comes last and gives
    // the script its exit status. The quoted right side is compared literally, not as a pattern.
    writeFile(script, "#!/bin/bash\nIFS= read -r -d '' given\n"
                      "[[ \"$PAM_USER\" == alice && \"$given\" == \"$(< " + (dir_ / "expected") + ")\" ]]\n");
    // pam_exec executes the script itself, so without the execute bit even the right password
    // would be refused.
    chmod(script.c_str(), 0700);
    useService("auth required pam_exec.so expose_authtok quiet " + script +
               "\naccount required pam_permit.so\n");
  }

  TempDir dir_;
};

// A failing status alone is not enough: the success word must not appear on either stream, since
// the server looks for it in the output.
void expectRefused(const HelperRun& run) {
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out.find("authenticated"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("authenticated"), std::string::npos) << run.err;
}

// The password must not be empty: find returns 0 for an empty text, so the check would fail on any
// output.
void expectPasswordUnseen(const HelperRun& run, const std::string& password) {
  EXPECT_EQ(run.out.find(password), std::string::npos);
  EXPECT_EQ(run.err.find(password), std::string::npos);
}

TEST_F(PamHelperTest, PermittingServiceAuthenticates) {
  useService(kPermitAll);
  HelperRun run = login(std::string("someone\n") + kPassword + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "authenticated\n");
  expectPasswordUnseen(run, kPassword);
}

TEST_F(PamHelperTest, DenyingAuthOrAccountStackRefuses) {
  // The first service fails in pam_authenticate, so pam_acct_mgmt is not run; the second passes it
  // and fails in pam_acct_mgmt. Both must give the same message.
  for (const char* service : {"auth required pam_deny.so\naccount required pam_permit.so\n",
                              "auth required pam_permit.so\naccount required pam_deny.so\n"}) {
    useService(service);
    HelperRun run = login(std::string("someone\n") + kPassword + "\n");
    expectRefused(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "REVuvodAzaz: PAM authentication failed\n") << service;
    expectPasswordUnseen(run, kPassword);
  }
}

TEST_F(PamHelperTest, MissingServiceFileRefusesWithLibpamsReason) {
  // libpam gives up on a service it finds no configuration for.
  const std::string reason = std::string("REVuvodAzaz: PAM cannot start: ") + pam_strerror(nullptr, PAM_ABORT) + "\n";
  TempDir empty;
  // One directory exists without a service file, the other does not exist at all; both must end in
  // the same reason.
  for (const std::string& confdir : {empty.path(), empty / "missing"}) {
    HelperRun run = runHelper(HelperCall(builtHelper("REVuvodAzaz"), {"-pam"})
                                  .withInput(std::string("someone\n") + kPassword + "\n")
                                  .withEnvironment({"TAV_PAM_CONFDIR=" + confdir}));
    expectRefused(run);
    EXPECT_EQ(run.status, 1) << confdir;
    // The first line: under LeakSanitizer a report of the 96 bytes libpam
    // itself keeps on this path may follow.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), reason) << confdir;
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos);
    expectPasswordUnseen(run, kPassword);
  }
}

TEST_F(PamHelperTest, ConversationAnswersThePasswordPrompt) {
  useConversationCheck();
  HelperRun good = login(std::string("alice\n") + kPassword + "\n");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "authenticated\n");
  expectPasswordUnseen(good, kPassword);

  // This is kPassword without its last three bytes, so a password cut short on its way to PAM
  // would show up here.
  HelperRun wrongPassword = login("alice\nSw0rd fish\n");
  expectRefused(wrongPassword);
  // The password is right this time, so the refusal depends on the id that reached PAM as the user
  // name.
  HelperRun wrongUser = login(std::string("bob\n") + kPassword + "\n");
  expectRefused(wrongUser);
}

TEST_F(PamHelperTest, WriterThatKeepsInputOpenIsNotWaitedFor) {
  useService(kPermitAll);
  // With the pipe still open no end of input arrives. A helper that read on would time out or be
  // killed by runHelper, and either gives a status other than 0.
  HelperRun run = login(std::string("someone\n") + kPassword + "\n", true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "authenticated\n");
}

TEST_F(PamHelperTest, LongestAcceptedLines) {
  useService(kPermitAll);
  // Exactly kMaxIdLength and kMaxPasswordLength bytes. The limit is tested before a byte is
  // stored, so the 255th and 511th still fit; the malformed cases below send one byte more.
  HelperRun run = login(std::string(255, 'i') + "\n" + std::string(511, 'p') + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "authenticated\n");
}

TEST_F(PamHelperTest, MalformedInputIsRefusedBeforePam) {
  // The service would let anyone in: every refusal here is the input check's.
  useService(kPermitAll);
  const std::string secret = "hunter2-secret";
  // Inputs with a NUL byte are built with an explicit length, 7 and 3 bytes, because a plain
  // literal would end at the NUL. The overlong password is the 14 bytes of secret plus 498 times
  // "x", 512 in all. login closes the input after writing, so unfinished lines meet its end rather
  // than the timeout.
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "input ends before the account id line ends"},
      {"alice", "input ends before the account id line ends"},
      {"alice\n", "input ends before the password line ends"},
      {"alice\n" + secret, "input ends before the password line ends"},
      {std::string(256, 'i') + "\n" + secret + "\n", "the account id line is longer than 255 bytes"},
      {"alice\n" + secret + std::string(512 - secret.size(), 'x') + "\n",
       "the password line is longer than 511 bytes"},
      {std::string("al\0ice\n", 7) + secret + "\n", "the account id contains a NUL byte"},
      {"alice\n" + secret + std::string("\0x\n", 3), "the password contains a NUL byte"},
      {"al\tice\n" + secret + "\n", "the account id contains a control character"},
      {"\n" + secret + "\n", "the account id is empty"},
      {"alice\n\n", "the password is empty"},
      {"alice\n" + secret + "\nmore\n", "unexpected input after the password line"},
  };
  for (const Case& c : cases) {
    HelperRun run = login(c.input);
    expectRefused(run);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "REVuvodAzaz: " + c.message + "\n");
    expectPasswordUnseen(run, secret);
  }
}

// The login lines are valid and the service permits everyone, so a helper that ignored the extra
// argument would succeed. Status 2 is kExitUsage, which runHelperMain returns for a UsageError
// after printing the usage line.
TEST_F(PamHelperTest, ArgumentsAfterTheModeAreAUsageError) {
  useService(kPermitAll);
  HelperRun run = runHelper(HelperCall(builtHelper("REVuvodAzaz"), {"-pam", "extra"})
                                .withInput("alice\nsecret\n")
                                .withEnvironment({"TAV_PAM_CONFDIR=" + dir_.path()}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("usage: REVuvodAzaz"), std::string::npos);
}

// Installed set-user-id, the helper must ignore a caller's PAM directory:
// the permitting test service would otherwise let an unknown user in.
TEST_F(PamHelperTest, SetUserIdCopyIgnoresTheCallersPamDirectory) {
  TempDir bin;
  if (!setUserIdWorksIn(bin)) GTEST_SKIP() << "set-user-id programs cannot run here";
  useService(kPermitAll);
  // Running as nobody makes the real uid differ from the copy's owner, root. Started by root the
  // two would be equal, and the set-user-id bit would change nothing.
  HelperRun run = runHelper(HelperCall(installCopy(bin, "REVuvodAzaz", true), {"-pam"})
                                .withInput("tav-no-such-user\nsecret\n")
                                .withEnvironment({"TAV_PAM_CONFDIR=" + dir_.path()})
                                .asUser(nobodyUid(), nobodyGid()));
  expectRefused(run);
  // Exactly 1 means the helper itself refused; a usage error would give 2 and a killed run 128
  // plus the signal.
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace tav::testing
