/*
 * Plays the person at a terminal: a forked child runs the shell on the new terminal while the
 * parent reads what it shows and types the answers. The parent waits, reads and counts prompts in
 * turn until the terminal closes or the time is up. It then hangs up and reaps the child.
 */
#include "tests/support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tav::test {

TerminalRun runOnTerminal(const std::string& script, const std::string& program, std::vector<std::string> env,
                          std::string_view prompt, const std::vector<std::string>& answers,
                          std::chrono::seconds limit) {
  // The pointers lead into the strings of env, so env must not change before the exec.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execle("/bin/sh", "sh", "-c", script.c_str(), program.c_str(), nullptr, envp.data());
    ::_exit(127);
  }
  TerminalRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[1024];
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd readable = {master, POLLIN, 0};
    // A silent program wakes the loop every 100 ms, so the deadline is still checked.
    if (::poll(&readable, 1, 100) == 0) continue;
    ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // the terminal's other side has closed
    run.output.append(chunk, static_cast<size_t>(n));
    size_t seen = 0;
    // Counts over the whole output, since a prompt may arrive split between two reads. With two
    // prompts seen and one answer typed, answers[1] goes out next, with no line feed added.
    for (size_t at = 0; (at = run.output.find(prompt, at)) != std::string::npos; ++at) ++seen;
    for (; run.typed < seen && run.typed < answers.size(); ++run.typed) {
      const std::string& answer = answers[run.typed];
      if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        throw std::runtime_error("cannot type on the terminal");
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return run;
}

}  // namespace tav::test
