// The upload of a track to a daemon started with the end-to-end harness.
#include "bench/runner/daemon_upload.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "bench/runner/track_check.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "tests/e2e/harness.h"

namespace tav::bench {
namespace {

// A five-minute track takes seconds; a stuck daemon must not hang the run.
constexpr int kReplyMillis = 10 * 60 * 1000;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return names;
  while (struct dirent* entry = ::readdir(handle)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  ::closedir(handle);
  return names;
}

std::string finalReply(e2e::CommandClient& client) {
  for (;;) {
    std::optional<std::string> line = client.readLine(kReplyMillis);
    if (!line) throw Exception("no reply from the daemon");
    if (e2e::isFinalReply(*line)) return *line;
  }
}

void expect(e2e::CommandClient& client, const std::string& what, const std::string& wanted) {
  std::string reply = finalReply(client);
  if (reply != wanted) throw Exception(what + ": " + reply);
}

}  // namespace

struct UploadServer::Parts {
  e2e::TestRoot root;
  std::unique_ptr<e2e::Daemon> daemon;
};

// The root links the programs of this build: the variable must be set
// before it is made.
std::unique_ptr<UploadServer::Parts> UploadServer::makeParts() {
  try {
    return std::make_unique<Parts>();
  } catch (const std::runtime_error& e) {
    throw Exception(std::string("cannot make the daemon's root: ") + e.what());
  }
}

UploadServer::UploadServer() : parts_(makeParts()) {
  try {
    parts_->root.setConfig(
        {"MP3decoding on", "oggDecoding on", "maxMBytesPerSession 2048", "maxMBytesInSpoolDir 4096"});
    parts_->daemon = std::make_unique<e2e::Daemon>(parts_->root);
  } catch (const std::runtime_error& e) {
    throw Exception(std::string("cannot start the daemon: ") + e.what());
  }
}

UploadServer::~UploadServer() = default;

std::string UploadServer::spoolDir() const { return parts_->root.spoolDir(); }

pid_t UploadServer::daemonPid() const { return parts_->daemon->pid(); }

double UploadServer::uploadTrack(const std::string& file, const std::string& type, int64_t& trackSize) {
  try {
    return timedUpload(file, type, trackSize);
  } catch (const Exception& e) {
    // What the daemon logged tells why.
    throw Exception(e.message() + "\n--- the daemon's log:\n" + parts_->daemon->output());
  }
}

double UploadServer::timedUpload(const std::string& file, const std::string& type, int64_t& trackSize) {
  // Read before the clock starts: the client's disk is not the server's work.
  std::string bytes = readWholeFile(file);
  e2e::CommandClient client(parts_->daemon->port());
  client.enter();
  client.send("newSession");
  expect(client, "newSession", "OK ");
  auto started = std::chrono::steady_clock::now();
  client.sendRaw("putTrack " + type + " " + std::to_string(bytes.size()) + "\n" + bytes);
  expect(client, "putTrack", "OK file stored");
  client.send("closeSession");
  expect(client, "closeSession", "OK ");
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  // The temporary session is the only one in the spool.
  std::string track;
  for (const std::string& name : entries(spoolDir())) {
    if (std::filesystem::exists(spoolDir() + "/" + name + "/track001.wav"))
      track = spoolDir() + "/" + name + "/track001.wav";
  }
  if (track.empty()) throw Exception("no track001.wav in the session");
  trackSize = checkedTrackSize(track);
  client.send("quit");
  client.closedByServer(kReplyMillis);
  // The next round starts on an empty spool with the dirty pages written.
  while (!entries(spoolDir()).empty()) ::usleep(10000);
  ::sync();
  return took.count();
}

}  // namespace tav::bench
