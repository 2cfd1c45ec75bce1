// Accounts end to end: the account tools, login and password change over
// the command connection, and newAccount with a stand-in mail program.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/e2e/harness.h"
#include "tests/support/terminal.h"

namespace tav::e2e {
namespace {

std::string tool(const char* name) { return buildProgram(name); }

// A mail program that records its arguments and input and ends with the
// status in the file "mail.status" (0 without it).
void installMail(TestRoot& root) {
  // Writes one argument per line, so a test can compare the whole argument list as text. The
  // status file is read at each run, which lets a test choose the outcome after installing the
  // program.
  root.writeStandIn("mail", "#!/bin/sh\n"
                            "dir='" + root.path() + "'\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/mail.args\"\n"
                            "cat > \"$dir/mail.stdin\"\n"
                            "exit $(cat \"$dir/mail.status\" 2>/dev/null || echo 0)\n");
}

// These two add nothing to DaemonTest; they give the tests separate suite names.
class Login : public DaemonTest {};
class NewAccount : public DaemonTest {};

TEST(AccountTools, WithoutAnIdTheyPrintTheirUsage) {
  TestRoot root;
  for (const char* name : {"ROVododoro", "ZURarevor"}) {
    ProgramResult result = runProgram(tool(name), {}, root);
    EXPECT_EQ(result.status, 1);
    // The usage line repeats the path the program was started with, not its bare name.
    EXPECT_EQ(result.output, "Usage: " + tool(name) + " <userid>\n");
  }
}

TEST(AccountTools, AddAnAccountOnceAndChangeItsPassword) {
  TestRoot root;
  ProgramResult added = runProgram(tool("ROVododoro"), {"alice"}, root, "Secret12\n");
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.output, "Enter password for alice: ");
  std::string file = readFile(root.accountsFile());
  // An entry is id, an eleven-character password hash and mail address, separated by colons. The
  // tool leaves the address empty.
  EXPECT_TRUE(std::regex_match(file, std::regex("alice:[./0-9A-Za-z]{11}:\n"))) << file;

  ProgramResult again = runProgram(tool("ROVododoro"), {"alice"}, root, "Other123\n");
  EXPECT_EQ(again.status, 1);
  // The prompt comes before the check for a taken ID, so both appear in the output.
  EXPECT_EQ(again.output, "Enter password for alice: ID already in use.\n");
  EXPECT_EQ(readFile(root.accountsFile()), file);

  // The entry is written by hand because the tool sets no address, and the change of password has
  // to preserve one. It also puts a second account beside alice, whose line must survive.
  writeFile(root.accountsFile(), file + "bob:xxxxxxxxxxx:bob@example.org\n", 0600);
  ProgramResult changed = runProgram(tool("ZURarevor"), {"bob"}, root, "Changed1\n");
  EXPECT_EQ(changed.status, 0);
  EXPECT_EQ(changed.output, "Enter new password for bob: ");
  std::string after = readFile(root.accountsFile());
  EXPECT_TRUE(std::regex_match(after, std::regex(file + "bob:[./0-9A-Za-z]{11}:bob@example.org\n"))) << after;
  // The letter x belongs to the characters the pattern above accepts, so an unchanged entry would
  // match too; this check proves that the hash was replaced.
  EXPECT_EQ(after.find("bob:xxxxxxxxxxx"), std::string::npos);
}

TEST(AccountTools, AnEmptyIdOrPasswordIsRefusedAndMakesNoAccount) {
  // An empty prompt means that the refusal comes before the password is asked for, as with an
  // empty id. The inputs "" and "\n" tell the end of input from an empty line.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string prompt;  // shown before the refusal
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ROVododoro", {""}, "Secret12\n", "", "The user id must not be empty.\n"},
      {"ZURarevor", {""}, "Secret12\n", "", "The user id must not be empty.\n"},
      {"ROVododoro", {"alice"}, "", "Enter password for alice: ", "The password must not be empty.\n"},
      {"ROVododoro", {"alice"}, "\n", "Enter password for alice: ", "The password must not be empty.\n"},
      {"ZURarevor", {"bob"}, "", "Enter new password for bob: ", "The password must not be empty.\n"},
      {"ZURarevor", {"bob"}, "\n", "Enter new password for bob: ", "The password must not be empty.\n"},
  };
  // Contains bob but not alice, so the refusals cannot come from an unknown or an already used id.
  const std::string accounts = "bob:xxxxxxxxxxx:bob@example.org\n";
  for (const Case& c : cases) {
    TestRoot root;
    writeFile(root.accountsFile(), accounts, 0600);
    ProgramResult result = runProgram(tool(c.name), c.args, root, c.input);
    EXPECT_EQ(result.status, 1) << c.name << " " << c.args[0];
    EXPECT_EQ(result.output, c.prompt + c.message) << c.name << " " << c.args[0];
    EXPECT_EQ(readFile(root.accountsFile()), accounts) << c.name << " " << c.args[0];
  }
}

TEST(AccountTools, ThePasswordIsNotEchoedOnATerminal) {
  TestRoot root;
  // Twice, so that the error path restores the terminal too; then stty
  // shows the settings the tool left behind.
  test::TerminalRun run = test::runOnTerminal("\"$0\" ttyuser; \"$0\" ttyuser; stty -a", tool("ROVododoro"),
                                              root.environment(), "Enter password for ttyuser: ",
                                              {"Hidden99\n", "Hidden99\n"});
  const std::string& output = run.output;
  // Two typed lines mean that both runs reached their prompt; without this, the missing password
  // in the output would prove little.
  EXPECT_EQ(run.typed, 2u) << output;
  EXPECT_EQ(output.find("Hidden99"), std::string::npos) << output;
  EXPECT_NE(output.find("ID already in use."), std::string::npos) << output;
  // stty shows a setting that is off with a leading dash, so "-echo " must not match while " echo
  // " does.
  EXPECT_TRUE(std::regex_search(output, std::regex("[^-]echo "))) << "echo is on again: " << output;
  EXPECT_TRUE(std::regex_match(readFile(root.accountsFile()), std::regex("ttyuser:[./0-9A-Za-z]{11}:\n")));
}

TEST(AccountTools, AnEmptyLineOrTheEndOfInputOnATerminalIsRefused) {
  TestRoot root;
  // Taken before the runs, so the final comparison shows that neither of them touched the
  // accounts.
  std::string accounts = readFile(root.accountsFile());
  // Enter alone, then the terminal's end-of-file character.
  test::TerminalRun run =
      test::runOnTerminal("\"$0\" ttyuser; echo \"status $?\"; \"$0\" ttyuser; echo \"status $?\"; stty -a",
                          tool("ROVododoro"), root.environment(), "Enter password for ttyuser: ", {"\n", "\x04"});
  const std::string& output = run.output;
  EXPECT_EQ(run.typed, 2u) << output;
  // The terminal may turn a line feed into carriage return and line feed, hence the optional \r.
  // The dot does not match line ends in this regex syntax, so they are listed separately to span
  // the text between the two runs.
  EXPECT_TRUE(std::regex_search(output, std::regex("The password must not be empty.\r?\nstatus 1(.|\r|\n)*"
                                                   "The password must not be empty.\r?\nstatus 1")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("[^-]echo "))) << "echo is on again: " << output;
  EXPECT_EQ(readFile(root.accountsFile()), accounts);
}

TEST_F(Login, AnAccountMadeByTheToolLogsIn) {
  ASSERT_EQ(runProgram(tool("ROVododoro"), {"alice"}, root_, "Secret12\n").status, 0);
  startDaemon();
  {
    // Level 3 checks accounts, unlike level 2 in the next test. The scope ends this connection
    // before the new password is tried on another one.
    CommandClient client = enteredClient(3);
    EXPECT_EQ(client.reply("changePassword NewPass9"), "ERR Not logged in.");
    EXPECT_EQ(client.reply("login alice wrong"), "ERR Invalid password.");
    EXPECT_EQ(client.reply("login nobody Secret12"), "ERR Unknown user.");
    // A missing password is an error in the command, not a wrong password.
    EXPECT_EQ(client.reply("login alice"), "ERR error in command");
    EXPECT_EQ(client.reply("login alice Secret12"), "OK LOGIN completed");
    EXPECT_EQ(client.reply("changePassword NewPass9"), "OK ");
  }
  CommandClient client = enteredClient(4);
  // The old password fails and the new one works on a fresh connection, so the change was stored
  // and not just kept for the first client.
  EXPECT_EQ(client.reply("login alice Secret12"), "ERR Invalid password.");
  EXPECT_EQ(client.reply("login alice NewPass9"), "OK LOGIN completed");
  client.close();
  std::string log = daemon().output();
  EXPECT_NE(log.find("login alice xxxx"), std::string::npos);
  EXPECT_NE(log.find("changePassword xxxx"), std::string::npos);
  // The list includes the password of the refused login, so failed attempts have to be masked in
  // the log as well.
  for (const char* secret : {"Secret12", "NewPass9", "wrong"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(Login, AtLevelTwoOrBelowNeedsNoAccountAndStaysAnonymous) {
  startDaemon();
  CommandClient client = enteredClient(2);
  // No such account exists, yet the login succeeds. It ties the connection to no account, which is
  // why changing a password is still refused.
  EXPECT_EQ(client.reply("login nobody nothing"), "OK LOGIN completed");
  EXPECT_EQ(client.reply("changePassword other"), "ERR Not logged in.");
}

TEST_F(Login, WithPamALoginFailsClearly) {
  root_.addConfig("PAM on");
  // The account and its password are valid in the accounts file, so the failure below shows that
  // the daemon does not fall back to that file when PAM is on.
  ASSERT_EQ(runProgram(tool("ROVododoro"), {"alice"}, root_, "Secret12\n").status, 0);
  startDaemon();
  CommandClient client = enteredClient(3);
  EXPECT_NE(std::find(client.greeting().begin(), client.greeting().end(), "HINT managedAccounts"),
            client.greeting().end());
  EXPECT_EQ(client.reply("login alice Secret12"), "ERR Could not authenticate with PAM");
  client.close();
  EXPECT_EQ(daemon().output().find("Secret12"), std::string::npos);
}

TEST_F(NewAccount, MailsThePasswordOfTheNewAccount) {
  installMail(root_);
  startDaemon();
  CommandClient client = enteredClient(4);
  EXPECT_EQ(client.reply("newAccount bob bob%40example.org"), "OK added");
  // The address arrives with a real @, so %40 in the command was decoded before the mail program
  // was called.
  EXPECT_EQ(readFile(root_.path() + "/mail.args"), "-s\nSpindlecast Account\nbob@example.org\n");
  std::smatch match;
  // Kept in a named string because match holds iterators into it and is used again further down.
  std::string text = readFile(root_.path() + "/mail.stdin");
  ASSERT_TRUE(std::regex_match(text, match, std::regex("User: bob, Password: ([A-Z]{8})\n"))) << text;
  EXPECT_TRUE(std::regex_match(readFile(root_.accountsFile()),
                               std::regex("bob:[./0-9A-Za-z]{11}:bob@example.org\n")));
  // Logging in with the password taken from the mail proves that it belongs to the stored hash.
  EXPECT_EQ(client.reply("login bob " + match[1].str()), "OK LOGIN completed");
  EXPECT_EQ(client.reply("newAccount bob bob%40example.org"), "ERR ID already in use.");
}

TEST_F(NewAccount, AFailedMailRemovesTheEntryAgain) {
  installMail(root_);
  writeFile(root_.path() + "/mail.status", "1\n");
  // An existing entry shows that the removal takes out carol's line and leaves the others as they
  // were.
  writeFile(root_.accountsFile(), "alice:abcdefghijk:\n", 0600);
  startDaemon();
  CommandClient client = enteredClient(4);
  EXPECT_EQ(client.reply("newAccount carol carol%40example.org"), "ERR Sending an eMail to carol@example.org failed.");
  // Tells a mail program that ran and failed from an address refused before it was started; the
  // reply is the same in both cases.
  EXPECT_TRUE(fileExists(root_.path() + "/mail.args")) << "the mail program ran";
  EXPECT_EQ(readFile(root_.accountsFile()), "alice:abcdefghijk:\n");
}

TEST_F(NewAccount, RefusesReservedAndInvalidIdsAndOptionLikeAddresses) {
  installMail(root_);
  startDaemon();
  CommandClient client = enteredClient(4);
  struct Case {
    const char* line;
    const char* reply;
  };
  // %3A is the colon that separates the fields of the accounts file and %2F is a slash. An address
  // with a leading dash could be taken for an option by the mail program. %0A is a line feed, so
  // the reply breaks there and its first line ends after "a".
  for (Case c : {Case{"newAccount sessions a@b", "ERR reserved user name"},
                 Case{"newAccount my.log a@b", "ERR reserved user name"},
                 Case{"newAccount x.vlogs a@b", "ERR reserved user name"},
                 Case{"newAccount a-b a@b", "ERR invalid user name"},
                 Case{"newAccount a%3Ab a@b", "ERR invalid user name"},
                 Case{"newAccount ..x a@b", "ERR invalid user name"},
                 Case{"newAccount a%2Fb a@b", "ERR invalid user name"},
                 Case{"newAccount eve -Sx=y", "ERR Sending an eMail to -Sx=y failed."},
                 Case{"newAccount eve a%0Ab", "ERR Sending an eMail to a"},
                 Case{"newAccount eve", "ERR error in command"}}) {
    EXPECT_EQ(client.reply(c.line), c.reply) << c.line;
  }
  // No case may get as far as the mail program, and none may leave an entry behind.
  EXPECT_FALSE(fileExists(root_.path() + "/mail.args"));
  EXPECT_EQ(readFile(root_.accountsFile()), "");
}

TEST_F(NewAccount, ManagedAccountsAreMadeByTheAdministratorOnly) {
  root_.addConfig("managedAccounts on");
  startDaemon();
  CommandClient client = enteredClient(4);
  // The same command succeeds in the first test of this suite, so the refusal comes from the
  // setting. It needs no mail program, since the request ends before any mail.
  EXPECT_EQ(client.reply("newAccount bob bob%40example.org"), "ERR Ask the admin for an account!");
}

}  // namespace
}  // namespace tav::e2e
