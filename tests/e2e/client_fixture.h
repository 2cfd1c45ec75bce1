// The fixture of the tav tests: the burn tests' simulated machine and
// daemon, the tav program of this build run against it (standard output
// and error apart, a trust file of the test's own), and a local tree to
// write with its expected listing on the disc. The test's thread only.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/burn_harness.h"

namespace tav::e2e {

struct TavRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      all.push_back(out.substr(start, end - start));
    return all;
  }
};

class ClientTest : public BurnTest {
 protected:
  std::string configHome() const { return root_.path() + "/xdg"; }
  std::string knownServers() const { return configHome() + "/tav/known_servers"; }
  std::string server() const { return "127.0.0.1:" + std::to_string(daemon_->port()); }

  // tav with the arguments, on this test's daemon in the plain protocol
  // unless `tls`.
  TavRun tav(const std::vector<std::string>& args, bool tls = false, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {buildProgram("tav"), "--server", server()};
    if (!tls) all.push_back("--plain");
    all.insert(all.end(), args.begin(), args.end());
    return runTav(all, env);
  }
  TavRun runTav(const std::vector<std::string>& all, const std::vector<std::string>& env = {}) {
    std::vector<std::string> extra = {"XDG_CONFIG_HOME=" + configHome(), "TAV_SERVER="};
    extra.insert(extra.end(), env.begin(), env.end());
    test::CapturedRun run = test::runCaptured(all, extra);
    return {run.status, run.out, run.err};
  }

  // A tree below the root with nested folders, a name with a blank and a
  // file big enough for wodim; the listing isoinfo gives of it on a disc
  // (with the server's default file on top).
  std::string makeTree(const std::string& name, const std::string& marker = "one") {
    std::string dir = root_.path() + "/" + name;
    writeFile(dir + "/my notes.txt", "notes " + marker + "\n");
    writeFile(dir + "/sub/deeper/c.txt", "c\n");
    writeFile(dir + "/sub/big.bin", bigFile());
    return dir;
  }
  static std::string treeListing(const std::string& prefix = "") {
    return "/README.txt\n" + prefix + "/my notes.txt\n" + prefix + "/sub\n" + prefix + "/sub/big.bin\n" + prefix +
           "/sub/deeper\n" + prefix + "/sub/deeper/c.txt\n";
  }

  // Whether the lines hold lines that start with each of the prefixes, in
  // this order (other lines may come between).
  static bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
    size_t next = 0;
    for (const std::string& line : lines)
      if (next < prefixes.size() && line.rfind(prefixes[next], 0) == 0) ++next;
    return next == prefixes.size();
  }

  // Each line of --json output as an object; a line that is none fails.
  static std::vector<nlohmann::json> events(const TavRun& run) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : run.lines()) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(j.is_object() && j.contains("event")) << line;
      out.push_back(j);
    }
    return out;
  }

  // A figure of the spool store in /status.json, through tav.
  int storeFigure(const char* name) {
    TavRun run = tav({"status", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    nlohmann::json status = nlohmann::json::parse(run.out, nullptr, false);
    nlohmann::json store = status.is_object() ? status["status"]["store"] : nlohmann::json();
    return store.is_object() ? store.value(name, -1) : -1;
  }

  // tav burning the tree in the background, its output in a file of the
  // root; start() returns once the output holds `awaited`.
  struct Background {
    pid_t pid = -1;
    std::string out;
  };
  Background startBurn(const std::string& name, const std::string& tree, const std::string& awaited) {
    Background job{-1, root_.path() + "/" + name + ".out"};
    std::vector<std::string> env = root_.environment({"XDG_CONFIG_HOME=" + configHome()});
    job.pid = test::spawnProgram(buildProgram("tav"), {"--plain", "--server", server(), "burn", tree}, env, job.out, -1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(job.out).find(awaited) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(readFile(job.out).find(awaited), std::string::npos) << readFile(job.out);
    return job;
  }
  // Sends Ctrl-C and gives tav's exit status once it has ended.
  static int interrupt(const Background& job) {
    ::kill(job.pid, SIGINT);
    int status = 0;
    if (::waitpid(job.pid, &status, 0) != job.pid) return -1;
    return test::exitOf(status);
  }

  // The only writer is free and nobody waits for it.
  void expectIdleWriter() {
    nlohmann::json list = writers();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["stateCode"], 0);
    EXPECT_EQ(list[0]["queueLength"], 0);
  }

  // Whether the spool store holds no session within a few seconds: the
  // server removes a connection's session once it has seen the end of
  // the connection, a moment after tav has ended.
  bool spoolEmptied() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (storeFigure("sessions") != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // The writers of /status.json through tav.
  nlohmann::json writers() {
    TavRun run = tav({"writers", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false).value("writers", nlohmann::json::array());
  }
};

}  // namespace tav::e2e
