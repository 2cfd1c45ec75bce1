// Replays a fuzz target's seeds as an ordinary test: every seed file, then a
// fixed number of mutations of each, made with a PRNG seeded from the seed's
// own bytes, so a run is the same on every machine. When an input breaks an
// invariant (or an exception escapes), the input is written to
// "<program>-failing-input" in the working directory before the abort.
//
//   fuzz_<name>_replay [--mutations N] <seed file or directory>...

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

// Runs the linked fuzz target over seeds without libFuzzer. main loads all seeds, then passes each
// one to the target, first unchanged and then in mutated copies. Before each run it stores a
// description and a pointer to the input in globals, because the SIGABRT handler takes no
// arguments of its own. A broken invariant or an escaped exception ends in abort, and the handler
// then reports and saves that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Read by the abort handler, so plain data set before each run.
const std::string* gCurrent = nullptr;
// Filled before the handler is installed, so the handler has no path to format.
char gFailurePath[4096];
char gDescription[512];

// Uses plain write because stdio is not allowed in a signal handler. It continues after a partial
// write and gives up on an error, which the handler could not report anyway.
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void onAbort(int) {
  writeAll(2, gDescription, std::strlen(gDescription));
  // Null outside the runs, when there is no input to save.
  if (gCurrent != nullptr) {
    int fd = ::open(gFailurePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      writeAll(fd, gCurrent->data(), gCurrent->size());
      ::close(fd);
      const char note[] = "failing input written to ";
      writeAll(2, note, sizeof note - 1);
      writeAll(2, gFailurePath, std::strlen(gFailurePath));
      writeAll(2, "\n", 1);
    }
  }
  ::signal(SIGABRT, SIG_DFL);
  ::raise(SIGABRT);
}

// A directory contributes only the regular files directly inside it; subdirectories are not
// entered. Other arguments are taken as file paths without a check.
std::vector<std::string> seedFiles(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
      }
    } else {
      files.push_back(argument);
    }
  }
  // Directory order is unspecified, and mutations pick other seeds by index, so the order must be
  // fixed for runs to repeat.
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes parsers treat specially: line ends, separators, escapes, signs.
constexpr char kInterestingBytes[] = "\n\r\b\t \0=#%/.:,-+0x9fF\xff\x80";
// The explicit length keeps the NUL in the middle of the list, where a view built from the pointer
// alone would stop. The minus 1 drops the literal's own terminator.
constexpr std::string_view kInteresting(kInterestingBytes, sizeof kInterestingBytes - 1);
const char* const kNumbers[] = {"0", "-1", "2147483647", "2147483648", "-2147483649",
                                "99999999999999999999", "0x7fffffff", "-0x80000000"};

void mutateOnce(std::string& input, const std::vector<std::string>& seeds, tav::fuzz::Random& random) {
  size_t at = input.empty() ? 0 : random.below(input.size() + 1);
  // "at" is an insertion point and may equal the size; "inside" must index an existing byte. With
  // 5 bytes and at = 5, inside becomes 4.
  size_t inside = input.empty() ? 0 : std::min(at, input.size() - 1);
  switch (random.below(10)) {
    case 0:
      if (!input.empty()) input[inside] = static_cast<char>(input[inside] ^ (1 << random.below(8)));
      break;
    case 1:
      if (!input.empty()) input[inside] = static_cast<char>(random.below(256));
      break;
    case 2:
      if (!input.empty()) input[inside] = kInteresting[random.below(kInteresting.size())];
      break;
    case 3:
      input.insert(at, 1, kInteresting[random.below(kInteresting.size())]);
      break;
    case 4:
      // Erasing past the end is cut off there, and on an empty input position 0 is still valid, so
      // nothing happens.
      input.erase(inside, 1 + random.below(8));
      break;
    case 5: {
      // With 10 bytes and inside = 8, at most 2 bytes are repeated.
      size_t length = std::min(input.size() - inside, 1 + random.below(64));
      input.insert(at, input.substr(inside, length));
      break;
    }
    case 6: {
      // Runs long enough to reach the line and token limits (1023, 1024, 4096).
      static const size_t kRuns[] = {1, 7, 1022, 1023, 1024, 4095, 4096, 5000};
      input.insert(at, kRuns[random.below(std::size(kRuns))], kInteresting[random.below(kInteresting.size())]);
      break;
    }
    case 7:
      // Never grows the input, since "at" is at most its size.
      input.resize(at);
      break;
    case 8: {
      // Needs at least one seed, as below() divides by its bound; main returns early when there
      // are no files.
      const std::string& other = seeds[random.below(seeds.size())];
      size_t from = other.empty() ? 0 : random.below(other.size());
      input.insert(at, other.substr(from, 1 + random.below(256)));
      break;
    }
    default:
      input.insert(at, kNumbers[random.below(std::size(kNumbers))]);
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int mutations = 300;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mutations") == 0 && i + 1 < argc) {
      // With 0, each seed runs once, unmodified.
      mutations = std::atoi(argv[++i]);
    } else {
      arguments.emplace_back(argv[i]);
    }
  }
  std::vector<std::string> files = seedFiles(arguments);
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--mutations N] <seed file or directory>...: no seed found\n", argv[0]);
    // A failing status, so a wrong or empty seed directory does not pass as a test that ran
    // nothing.
    return 2;
  }
  std::snprintf(gFailurePath, sizeof gFailurePath, "%s-failing-input",
                std::filesystem::path(argv[0]).filename().c_str());
  ::signal(SIGABRT, onAbort);

  std::vector<std::string> seeds;
  // All seeds are loaded before the first run because a mutation may splice in a piece of any of
  // them.
  for (const std::string& file : files) seeds.push_back(readFile(file));

  auto start = std::chrono::steady_clock::now();
  long runs = 0;
  std::string input;
  for (size_t s = 0; s < seeds.size(); ++s) {
    // A fresh generator for each seed keeps its random draws independent of how many earlier seeds
    // used.
    tav::fuzz::Random random(tav::fuzz::inputHash(seeds[s]));
    // Round 0 is the seed itself, so the default of 300 gives 301 runs for each seed.
    for (int m = 0; m <= mutations; ++m) {
      input = seeds[s];
      if (m > 0) {
        // Applies one to four mutations, always to a fresh copy of the seed, so changes do not
        // pile up from round to round.
        for (size_t k = 1 + random.below(4); k > 0; --k) mutateOnce(input, seeds, random);
      }
      // Formatted before the run, so the handler only has to write it out.
      std::snprintf(gDescription, sizeof gDescription, "while running %s, mutation %d\n", files[s].c_str(), m);
      gCurrent = &input;
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      ++runs;
    }
  }
  gCurrent = nullptr;
  long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  std::printf("%ld inputs from %zu seeds in %ld ms\n", runs, seeds.size(), millis);
  return 0;
}
