// What the command line of tav asks for: the command, its paths and
// settings, and the options every command shares. Filled once by
// parseCommandLine on the main thread and read-only afterwards.
#pragma once

#include <string>
#include <vector>

namespace tav::client {

// The exit statuses of tav.
enum ExitStatus {
  kExitOk = 0,           // every copy succeeded
  kExitJobFailed = 1,    // the job failed; the server's text went to standard error
  kExitUsage = 2,        // the command line was wrong
  kExitUnavailable = 3,  // no server reached, login refused, certificate changed
};

struct Options {
  std::string command;              // "burn", "image", "blank", ...
  std::vector<std::string> servers; // "host[:port]", in the order given
  std::string user;
  std::string passwordFile;
  bool plain = false;
  bool json = false;
  bool verbose = false;

  // Jobs.
  std::vector<std::string> paths;
  bool audio = false;
  int copies = 1;
  std::string medium;               // "" lets the server choose its default
  int speed = 0;
  bool verify = false;
  bool multi = false;
  std::string label;
  bool dao = false;
  bool blankFirst = false;
  bool test = false;
  bool offline = false;
  bool joliet = true;
  bool rockRidge = true;
  std::string output;               // image: the file written
  std::string session;              // read: the kept session to fill; burn: the one to write
  std::string blankMode = "fast";   // blank: "fast" or "all"
  int historyRows = 10;

  // Accounts.
  std::string accountId;
  std::string accountMail;
};

// Parses the command line. Returns -1 when the command is to run, else
// the status to exit with at once (after --help, --version or a usage
// error, whose message went to standard error).
int parseCommandLine(int argc, char** argv, Options& options);

}  // namespace tav::client
