// Test support for the helper tests: runs a built helper (from
// $TAV_BUILD_DIR/bin) with arguments, standard input and an explicit
// environment, optionally under another uid, and collects its output.
// Also temporary directories and installed copies of a helper. Test
// threads only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tav::testing {

struct HelperCall {
  HelperCall(std::string programPath, std::vector<std::string> programArguments = {})
      : program(std::move(programPath)), arguments(std::move(programArguments)) {}
  HelperCall& withInput(std::string text, bool keepOpen = false) {
    input = std::move(text);
    keepInputOpen = keepOpen;
    return *this;
  }
  HelperCall& withEnvironment(std::vector<std::string> variables) {
    environment = std::move(variables);
    return *this;
  }
  HelperCall& asUser(uid_t user, gid_t group) {
    uid = user;
    gid = group;
    return *this;
  }

  std::string program;                 // full path
  std::vector<std::string> arguments;  // without the program name
  std::string input;                   // written to standard input
  bool keepInputOpen = false;          // close standard input only at the end
  std::vector<std::string> environment;
  std::optional<uid_t> uid;            // run as this user (with gid)
  gid_t gid = 0;
};

struct HelperRun {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs the call to completion (killed after 20 seconds). Fails the
// calling test through ADD_FAILURE on a broken run.
HelperRun runHelper(const HelperCall& call);

// $TAV_BUILD_DIR/bin/<name>.
std::string builtHelper(const std::string& name);

// A fresh directory below `base` (mode 0755 so other users may enter),
// removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Copies a built helper into `dir` with mode 0755, or 04755 owned by root
// when `setUserId`; returns the copy's path.
std::string installCopy(const TempDir& dir, const std::string& name, bool setUserId);

// True when a set-user-id program in `dir` would really run as its owner:
// the test runs as root, the file system honours set-user-id bits and
// this process may gain privileges.
bool setUserIdWorksIn(const TempDir& dir);

uid_t nobodyUid();
gid_t nobodyGid();

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

}  // namespace tav::testing
