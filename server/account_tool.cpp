#include "server/account_tool.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "protocol/accounts.h"

namespace tav {

namespace {

constexpr size_t kPasswordBuffer = 20;  // at most 19 characters

// The terminal settings to bring back, also when a signal ends the tool
// while the password is typed.
struct termios gSavedTerminal;
volatile sig_atomic_t gEchoIsOff = 0;

void restoreAndRaise(int signal) {
  if (gEchoIsOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Echo off on a terminal for the lifetime of the object.
class EchoOff {
 public:
  EchoOff() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, &restoreAndRaise);
    struct termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) gEchoIsOff = 1;
  }
  ~EchoOff() {
    if (!gEchoIsOff) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gEchoIsOff = 0;
    // The line feed the user typed was not shown.
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

// The prompt is written once echo is off, so nothing typed after it can
// show.
std::string readPassword(const char* prompt, const char* id) {
  char line[kPasswordBuffer] = {};
  EchoOff quiet;
  std::printf(prompt, id);
  std::fflush(stdout);
  if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  return line;
}

std::string accountsPath() { return joinPath(ConfigPaths::resolve("").configDir, "accounts"); }

}  // namespace

AccountTool accountToolFor(std::string_view programName) {
  if (programName.ends_with("ROVododoro")) return AccountTool::kAddAccount;
  if (programName.ends_with("ZURarevor")) return AccountTool::kChangePassword;
  return AccountTool::kNone;
}

int runAccountTool(AccountTool tool, int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: %s <userid>\n", argv[0]);
    return 1;
  }
  const char* id = argv[1];
  try {
    if (*id == '\0') throw Exception("The user id must not be empty.");
    std::string password = readPassword(
        tool == AccountTool::kAddAccount ? "Enter password for %s: " : "Enter new password for %s: ", id);
    // An empty line and the end of the input alike: an account nobody
    // chose a password for must not come into being.
    if (password.empty()) throw Exception("The password must not be empty.");
    std::string encrypted = encryptPassword(password);
    Accounts accounts(accountsPath());
    if (tool == AccountTool::kAddAccount)
      accounts.add(id, encrypted, "");
    else
      accounts.changePassword(id, encrypted);
  } catch (const Exception& e) {
    std::printf("%s\n", e.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tav
