// login, changePassword and newAccount. The dispatcher has already replaced
// the password arguments by their encrypted form (login keeps its plain
// password only while PAM is to check it).
#include <array>

#include "config/config.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "protocol/accounts.h"
#include "protocol/command_handlers.h"
#include "protocol/mailer.h"
#include "protocol/pam_login.h"
#include "protocol/server.h"
#include "protocol/services.h"

namespace tav {

namespace {

// Names of files and folders the server keeps beside the users' own.
constexpr std::array<std::string_view, 11> kReservedIds = {
    "CDinfos", "archive", "bin", "config", "connects", "lineStr",
    "log", "projects", "root", "sessions", "vlog"};
constexpr std::array<std::string_view, 5> kInvalidIdParts = {"-", ":", "/", "\\", ".."};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void checkNewId(std::string_view id) {
  for (std::string_view reserved : kReservedIds) {
    if (id == reserved) throw Exception("reserved user name");
  }
  if (contains(id, ".log") || contains(id, ".vlog")) throw Exception("reserved user name");
  for (std::string_view part : kInvalidIdParts) {
    if (contains(id, part)) throw Exception("invalid user name");
  }
}

// The address becomes an argument of the mail program: one that starts
// like an option, or holds a control byte, could make that program do
// something else than mail.
bool usableAddress(std::string_view address) {
  if (address.empty() || address.front() == '-') return false;
  for (char c : address) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

}  // namespace

void commandLogin(Server& server, const CommandLine& command) {
  // Level 1 and 2 clients log in without an account.
  if (server.options().protocol <= 2) {
    server.okText("LOGIN completed");
    return;
  }
  const std::string& id = command.arg(0);
  std::string key;
  bool pam = server.config().getActiveBoolean("PAM");
  if (pam) {
    // The dispatcher has left this password plain for the helper.
    const std::string& password = command.arg(1);
    checkPamLogin(server.config(), id, password, ProcessServices{&Log::instance(), &server.services().clock()});
    key = encryptPassword(password);
  } else {
    key = command.arg(1);
    server.services().accounts()->check(id, key);
  }
  server.client().ownerId = id;
  server.client().loginKey = key;
  server.client().systemAccount = pam ? id : "";
  server.okText("LOGIN completed");
}

void commandChangePassword(Server& server, const CommandLine& command) {
  server.services().accounts()->changePassword(server.client().ownerId, command.arg(0));
  server.okText("");
}

void commandNewAccount(Server& server, const CommandLine& command) {
  if (server.config().getActiveBoolean("managedAccounts")) throw Exception("Ask the admin for an account!");
  const std::string& id = command.arg(0);
  const std::string& address = command.arg(1);
  checkNewId(id);
  if (!usableAddress(address)) throw Exception::format("Sending an eMail to %s failed.", address.c_str());
  std::shared_ptr<Accounts> accounts = server.services().accounts();
  std::string password = makeAccountPassword();
  accounts->add(id, encryptPassword(password), address);
  std::string text = "User: " + id + ", Password: " + password + "\n";
  if (!sendMail("Spindlecast Account", address, text)) {
    accounts->remove(id);
    throw Exception::format("Sending an eMail to %s failed.", address.c_str());
  }
  server.okText("added");
}

}  // namespace tav
