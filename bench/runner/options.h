// The runner's command line: which figures, how many rounds, the sizes.
// Read once by main; the figures only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tav::bench {

struct Options {
  int rounds = 5;       // paired rounds of the quick figures
  int bigRounds = 3;    // of the large single upload
  int audioRounds = 9;  // of each audio track (quick, and noisy)
  uint64_t singleMiB = 1024;
  int uploadClients = 200;
  uint64_t uploadMiB = 5;  // each
  int idleClients = 500;
  int burstClients = 500;
  int audioSeconds = 300;
  uint64_t imageMiB = 1024;  // the tree of the createImage figure
  uint64_t burnMiB = 64;     // the tree of the burn figure
  int webClients = 4;       // fetching at once
  double webSeconds = 2;    // per side and round
  std::set<std::string> only;           // empty: every figure
  std::vector<std::string> audioFiles;  // an MP3 and an Ogg file, or none

  bool wanted(const std::string& figure) const { return only.empty() || only.count(figure) > 0; }
};

// Throws std::runtime_error with the usage on an unknown option; none
// when the usage was asked for.
std::optional<Options> parseOptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace tav::bench
