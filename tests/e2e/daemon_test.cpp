// The daemon as a program: its command line, start-up, signals and the
// choice between HTTP and the command protocol by the client's first move.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "protocol/version.h"
#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

// The text names the program as it was run, so the caller must pass the same path it gives to
// runProgram. The result is compared with the whole output, down to the empty line at its end.
std::string expectedUsage(const std::string& program) {
  return std::string("TAVserver Pro ") + kVersion + "\n" + "Usage: " + program + " [options]\n" +
         "\t--config=FILE\tthe configuration file to use\n" + "\t--fg\t\tdo not go to the background\n" +
         "\t--stdout\twrite the log to stdout\n" + "\n";
}

TEST(DaemonCommandLine, AnUnknownOptionPrintsTheUsageAndExitsZero) {
  TestRoot root;
  std::string program = buildProgram("TAVserver");
  // Three ways to miss an option: a name that is not in the usage, a known name with a single
  // dash, and a value for an option that takes none. The correct --fg before each shows that one
  // bad argument is enough.
  for (const char* option : {"--help", "-fg", "--stdout=x"}) {
    ProgramResult result = runProgram(program, {"--fg", option}, root);
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.output, expectedUsage(program)) << option;
  }
}

TEST(DaemonStartUp, APidFileThatCannotBeWrittenDoesNotStopIt) {
  TestRoot root;
  // The directories above the file do not exist below the fresh root, so it cannot be created.
  std::string pidFile = root.path() + "/no/such/dir/TAVserver.pid";
  DaemonSettings settings;
  settings.env = {"pidFile=" + pidFile};
  Daemon daemon(root, settings);
  CommandClient client(daemon.port());
  client.enter();
  EXPECT_EQ(client.greeting().back(), "OK connected");
  EXPECT_FALSE(fileExists(pidFile));
}

TEST(DaemonStartUp, WritesThePidFileAndTheBanner) {
  TestRoot root;
  Daemon daemon(root);
  // The whole content is compared: the process id in decimal and one line feed, nothing else.
  EXPECT_EQ(readFile(root.pidFile()), std::to_string(daemon.pid()) + "\n");
  std::string output = daemon.output();
  EXPECT_NE(output.find(std::string("L1 *** TAVserver Pro ") + kVersion + ", "), std::string::npos) << output;
  EXPECT_NE(output.find("uid = " + std::to_string(::getuid()) + ", euid = "), std::string::npos);
}

TEST(DaemonStartUp, GoesToTheBackgroundWithoutFg) {
  TestRoot root;
  int port = freeLoopbackPort();
  // No Daemon object is used here, so the test itself has to write the configuration with the port
  // before the program starts.
  root.writeConfig(port);
  // The parent ends at once; the child serves until it is told to stop.
  ProgramResult result = runProgram(buildProgram("TAVserver"), {"--stdout", "--config=" + root.configFile()}, root);
  EXPECT_EQ(result.status, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readFile(root.pidFile()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // atoi turns a file that is still empty into 0, and the assertion below stops the test there.
  // Going on would be harmful, since kill with pid 0 signals the test's own process group.
  pid_t child = std::atoi(readFile(root.pidFile()).c_str());
  ASSERT_GT(child, 0);
  // Not our child: it must not outlive a failing test either.
  struct Stopper {
    pid_t pid;
    ~Stopper() {
      // The number may belong to another process once the daemon has ended, so the command line is
      // checked before the kill. After a normal end it no longer names TAVserver and nothing is
      // sent.
      if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find("TAVserver") != std::string::npos)
        ::kill(pid, SIGKILL);
    }
  } stopper{child};
  // CommandClient throws if nothing accepts the connection, so the port has to be listening first.
  while (!portListening(port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CommandClient client(port);
  // It listens before its first reload, whose tool checks and writer
  // detection take seconds under the sanitizers; the greeting follows it.
  client.enter(30000);
  EXPECT_EQ(client.reply("noop"), "OK ") << "the background daemon serves";
  ::kill(child, SIGTERM);
  // waitpid works for direct children only, so the end is read from /proc. An empty stat means the
  // process is gone; a state of Z after the name, as in "123 (TAVserver) Z", means it has ended
  // but was not yet collected by its parent.
  auto gone = [child] {
    std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  };
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone());
}

TEST(DaemonSignals, SigtermEndsItWithStatusZero) {
  TestRoot root;
  Daemon daemon(root);
  CommandClient client(daemon.port());
  client.enter();
  // The client is still connected at this point, so an open connection must not hold up the end.
  EXPECT_EQ(daemon.stop(SIGTERM), 0);
  EXPECT_NE(daemon.output().find("sigTermHandler: preparing for termination"), std::string::npos);
}

TEST(DaemonSignals, ACrashEndsItWithANonZeroStatus) {
  struct Case {
    int signal;
    const char* line;
  };
  for (Case c : {Case{SIGSEGV, "sigSegvHandler: preparing for termination"},
                 Case{SIGBUS, "sigBusHandler: preparing for termination"},
                 Case{SIGABRT, "sigAbrtHandler: preparing for termination"}}) {
    TestRoot root;
    Daemon daemon(root);
    // The expected status is 128 plus the signal's number: SIGSEGV is 11, which gives 139. Each
    // signal ends its daemon, so every round needs a new one.
    EXPECT_EQ(daemon.stop(c.signal), 128 + c.signal) << c.line;
    EXPECT_NE(daemon.output().find(c.line), std::string::npos) << daemon.output();
  }
}

TEST(DaemonSignals, SighupReopensTheLogFile) {
  TestRoot root;
  DaemonSettings settings;
  // Without --stdout the log goes to the file in logDir, which is the one renamed below.
  settings.args = {"--fg"};
  Daemon daemon(root, settings);
  std::string log = root.logDir() + "/log";
  ASSERT_TRUE(fileExists(log));
  // A rename does not touch the daemon's open descriptor: it goes on writing to the renamed file
  // until it reopens the log by name.
  ASSERT_EQ(::rename(log.c_str(), (log + ".old").c_str()), 0);
  ::kill(daemon.pid(), SIGHUP);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The new file must exist before noop is sent, or that command could still be logged to the old
  // one.
  while (!fileExists(log) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CommandClient client(daemon.port());
  client.enter();
  EXPECT_EQ(client.reply("noop"), "OK ");
  // The handler's line is expected in the old file, so it has to be logged before the switch; the
  // later command belongs in the new file.
  EXPECT_NE(readFile(log + ".old").find("sigHupHandler: reopening the log file"), std::string::npos);
  EXPECT_NE(readFile(log).find("command: <noop>"), std::string::npos);
}

// ---- The first move ----

TEST(FirstMove, ASilentClientIsGreetedAfterTenSeconds) {
  TestRoot root;
  Daemon daemon(root);
  CommandClient client(daemon.port());
  auto start = std::chrono::steady_clock::now();
  // enter() would send the protocol word, so only the greeting is awaited here and the client
  // stays silent.
  client.awaitGreeting(15000);
  auto waited = std::chrono::steady_clock::now() - start;
  // The clock starts after the connection is made, when the daemon may already be waiting; half a
  // second of slack allows for that.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_EQ(client.greeting().front(), std::string("INFO TAVserver Pro ") + kVersion);
  EXPECT_EQ(client.greeting().back(), "OK connected");
  EXPECT_EQ(client.reply("noop"), "OK ");
}

TEST(FirstMove, TavpInAnyCaseSwitchesAtOnceAndKeepsWhatFollows) {
  TestRoot root;
  Daemon daemon(root);
  CommandClient client(daemon.port());
  // Both lines go out in one send, so noop can reach the daemon together with the switch word and
  // must not be lost with it.
  client.sendRaw("tAvP\nnoop\n");
  client.awaitGreeting(3000);
  EXPECT_EQ(client.greeting().back(), "OK connected");
  // Nothing more was sent, so this line answers the noop from above.
  EXPECT_EQ(client.readLine(), "OK ");
}

TEST(FirstMove, AnUnknownMethodIsAnsweredNotImplemented) {
  TestRoot root;
  Daemon daemon(root);
  std::string body =
      "<html>\n<head><title>Not Implemented</title></head>\n<body><h1>Error 501: Not Implemented</h1></body>\n"
      "</html>\n";
  std::string expected = std::string("HTTP/1.0 501 Not Implemented\r\nServer: TAVserver/") + kVersion +
                         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nContent-Type: text/html\r\n\r\n" + body;
  for (const char* request : {"PUT /x HTTP/1.0\r\n\r\n", "OPTIONS * HTTP/1.0\r\n\r\n"}) {
    CommandClient client(daemon.port());
    client.sendRaw(request);
    // One byte more than expected is asked for, so surplus output would make the comparison fail;
    // otherwise the read ends when the server closes.
    EXPECT_EQ(client.readBytes(expected.size() + 1, 3000), expected) << request;
    EXPECT_TRUE(client.closedByServer());
  }
  EXPECT_TRUE(daemon.waitForOutput("\"PUT  \" 501 "));
}

TEST(FirstMove, AClientThatClosesAtOnceCountsAsHttp) {
  TestRoot root;
  DaemonSettings settings;
  // The first-move wait is 3000 ms but the log line must appear within 2000 ms, so it has to come
  // from noticing the close and not from the wait running out.
  settings.firstMoveMillis = 3000;
  Daemon daemon(root, settings);
  {
    // The client is destroyed at the end of this block, which closes the socket without a byte
    // sent.
    CommandClient client(daemon.port());
  }
  EXPECT_TRUE(daemon.waitForOutput("Exception: method expected", 2000)) << "well before the first-move wait";
  EXPECT_EQ(daemon.output().find("Server::Server started"), std::string::npos);
}

}  // namespace
}  // namespace tav::e2e
