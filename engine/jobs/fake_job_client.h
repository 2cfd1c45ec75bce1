// Test support for the engine's tests: a JobClient that records every line
// it is given and answers the waits as the test tells it, and a stand-in
// cdrecord whose answer to each kind of run the test writes into a folder.
// One test thread.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/jobs/job_client.h"
#include "foundation/exception.h"

namespace tav::testing {

// The message of the Exception the action throws, "" when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.message();
  }
  return "";
}

class FakeJobClient : public JobClient {
 public:
  void notifyText(std::string_view kind, std::string_view text) override {
    lines.push_back(std::string(kind) + " " + std::string(text));
  }
  void numbered(int code, std::string_view text, int) override {
    lines.push_back(std::to_string(code) + " " + std::string(text));
  }
  void okText(std::string_view text) override { lines.push_back("OK " + std::string(text)); }
  void writeRaw(const char* bytes, size_t count) override { raw.append(bytes, count); }
  void setWritersInUse(int count) override { writersInUse = count; }
  void notifyRank(int rank) override { lines.push_back("HINT rank " + std::to_string(rank)); }
  bool pollCancel() override {
    ++polls;
    return onPoll ? onPoll() : false;
  }
  bool waitForCancel(int seconds) override {
    waits.push_back(seconds);
    return onWait ? onWait(seconds) : false;
  }
  void writerStatus() override { ++statusReports; }
  bool offline() const override { return offline_; }
  void setOffline(bool on) override { offline_ = on; }
  JobOptions& options() override { return options_; }
  std::string jobLabel(std::string_view text) const override { return std::string(text); }
  int connectionNumber() const override { return number; }
  std::string holderName() const override { return "alice@127.0.0.1"; }
  std::string childLogPath() override { return {}; }

  std::vector<std::string> lines;
  std::string raw;
  int writersInUse = 0;
  std::vector<int> waits;
  int polls = 0;
  int statusReports = 0;
  int number = 1;
  std::function<bool()> onPoll;
  std::function<bool(int)> onWait;
  JobOptions options_;
  bool offline_ = false;
};

// A folder with a stand-in cdrecord: for a run with "-inq", "-toc",
// "-msinfo", "-atip", "-eject", "-load" or "blank=" it prints the file
// <kind>.out of the folder (nothing when missing) and exits with the number
// in <kind>.rc (0 when missing). Every command line is appended to "calls".
class StandInCdrecord {
 public:
  StandInCdrecord() {
    char pattern[] = "/tmp/tav-engine-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    write("cdrecord",
          "#!/bin/sh\n"
          "d=$(dirname \"$0\")\n"
          "echo \"$*\" >> \"$d/calls\"\n"
          "k=other\n"
          "for a in \"$@\"; do case \"$a\" in -inq) k=inq;; -toc) k=toc;; -msinfo) k=msinfo;; -atip) k=atip;;\n"
          "  -eject) k=eject;; -load) k=load;; blank=*) k=blank;; esac; done\n"
          "[ -f \"$d/$k.out\" ] && cat \"$d/$k.out\"\n"
          "[ -f \"$d/$k.sleep\" ] && exec sleep $(cat \"$d/$k.sleep\")\n"
          "[ -f \"$d/$k.rc\" ] && exit $(cat \"$d/$k.rc\")\n"
          "exit 0\n");
    ::chmod((dir_ + "/cdrecord").c_str(), 0755);
  }
  ~StandInCdrecord() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path() const { return dir_ + "/cdrecord"; }
  const std::string& dir() const { return dir_; }
  void answer(const std::string& kind, const std::string& output, int result = 0) {
    write(kind + ".out", output);
    write(kind + ".rc", std::to_string(result));
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string calls() const {
    std::ifstream in(dir_ + "/calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The TEST UNIT READY traces of "-inq -V".
  static std::string discPresent() { return "CDB:  00 00 00 00 00 00\ncmd finished after 0.000s timeout 40s\n"; }
  static std::string noMedium(bool trayOpen) {
    return std::string("CDB:  00 00 00 00 00 00\nSense Key: 0x2 Not Ready, Segment 0\n") +
           (trayOpen ? "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0\n"
                     : "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0\n") +
           "cmd finished after 0.000s timeout 40s\n";
  }

 private:
  std::string dir_;
};

}  // namespace tav::testing
