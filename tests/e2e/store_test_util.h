// Helpers of the end-to-end tests of sessions, uploads, the export
// directory and projects: accounts to log in with, uploads with their raw
// bytes, and what the spool directory holds. The test's thread only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/accounts.h"
#include "tests/e2e/harness.h"

namespace tav::e2e {

inline constexpr std::string_view kTestPassword = "Secret12";

// Appends an account with kTestPassword (the id is written as it is).
inline void addAccount(TestRoot& root, const std::string& id) {
  writeFile(root.accountsFile(), readFile(root.accountsFile()) + id + ":" + encryptPassword(kTestPassword) + ":\n",
            0600);
}

// Every line up to and including the final reply; "" last when none came.
inline std::vector<std::string> readReply(CommandClient& client, int millis = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  std::vector<std::string> lines;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<std::string> line = client.readLine(static_cast<int>(std::max<int64_t>(0, left.count())));
    if (!line) {
      lines.push_back("");
      return lines;
    }
    lines.push_back(*line);
    if (isFinalReply(*line)) return lines;
  }
}

// The command line followed at once by the raw bytes, as an upload sends
// them; the lines of the reply.
inline std::vector<std::string> upload(CommandClient& client, std::string_view line, std::string_view bytes,
                                       int millis = 10000) {
  client.sendRaw(std::string(line) + "\n" + std::string(bytes));
  return readReply(client, millis);
}

inline std::string uploadReply(CommandClient& client, std::string_view line, std::string_view bytes) {
  return upload(client, line, bytes).back();
}

inline struct stat statOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

inline bool isDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

inline std::string linkTarget(const std::string& path) {
  char target[4096];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// The names in a directory ("." and ".." left out), sorted.
inline std::vector<std::string> directoryNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fixture whose daemon knows accounts that log in with kTestPassword.
class SessionTest : public DaemonTest {
 protected:
  // A client at protocol level 4 logged in as `id` (an account of the root).
  CommandClient loggedIn(const std::string& id, int protocolLevel = 4) {
    CommandClient client = enteredClient(protocolLevel);
    EXPECT_EQ(client.reply("login " + id + " " + std::string(kTestPassword)), "OK LOGIN completed");
    return client;
  }
  std::string sessionDir(const std::string& name) const { return root_.spoolDir() + "/" + name; }
  std::string infoFile(const std::string& name) const { return readFile(sessionDir(name) + "/TAVserver.info"); }
  // The names in the spool directory, sorted.
  std::vector<std::string> spoolEntries() const { return directoryNames(root_.spoolDir()); }
};

}  // namespace tav::e2e
