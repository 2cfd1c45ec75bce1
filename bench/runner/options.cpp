/*
 * Turns the command line into an Options value that starts from the defaults. Options with one
 * value go through a table from name to handler, while help and the two-file --audio are dealt
 * with in the loop before the table is searched. Errors are thrown as std::runtime_error with the
 * usage appended, ready to print.
 */
#include "bench/runner/options.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

namespace tav::bench {

// The defaults quoted here repeat the initialisers in Options, so a change to one needs the same
// change in the other.
std::string usage() {
  return "usage: bench/run [options]\n"
         "  --rounds N          paired rounds of each figure (default 5)\n"
         "  --big-rounds N      rounds of the single large upload (default 3)\n"
         "  --audio-rounds N    rounds of each audio track (default 9)\n"
         "  --single-mib N      size of the single upload (default 1024)\n"
         "  --clients N         concurrent uploads (default 200)\n"
         "  --upload-mib N      size of each concurrent upload (default 5)\n"
         "  --idle N            idle clients (default 500)\n"
         "  --burst N           simultaneous connects (default 500)\n"
         "  --audio-seconds N   length of the made audio files (default 300)\n"
         "  --audio FILE.mp3 FILE.ogg   convert these instead\n"
         "  --image-mib N       size of the tree of createImage (default 1024)\n"
         "  --burn-mib N        size of the burned tree (default 64)\n"
         "  --web-clients N     clients fetching files at once (default 4)\n"
         "  --web-seconds N     seconds of fetching per side and round (default 2)\n"
         "  --only NAME[,NAME]  upload, concurrent, idle, burst, audio, image, burn, web\n";
}

std::optional<Options> parseOptions(const std::vector<std::string>& args) {
  Options options;
  auto number = [](const std::string& text) {
    // atoll gives 0 for text that does not start with a number, so the check below refuses that
    // along with zero and negative values.
    long long value = std::atoll(text.c_str());
    if (value < 1) throw std::runtime_error("not a positive number: " + text + "\n" + usage());
    return value;
  };
  std::map<std::string, std::function<void(const std::string&)>> valued = {
      {"--rounds", [&](const std::string& v) { options.rounds = static_cast<int>(number(v)); }},
      {"--big-rounds", [&](const std::string& v) { options.bigRounds = static_cast<int>(number(v)); }},
      {"--audio-rounds", [&](const std::string& v) { options.audioRounds = static_cast<int>(number(v)); }},
      {"--single-mib", [&](const std::string& v) { options.singleMiB = static_cast<uint64_t>(number(v)); }},
      {"--clients", [&](const std::string& v) { options.uploadClients = static_cast<int>(number(v)); }},
      {"--upload-mib", [&](const std::string& v) { options.uploadMiB = static_cast<uint64_t>(number(v)); }},
      {"--idle", [&](const std::string& v) { options.idleClients = static_cast<int>(number(v)); }},
      {"--burst", [&](const std::string& v) { options.burstClients = static_cast<int>(number(v)); }},
      {"--image-mib", [&](const std::string& v) { options.imageMiB = static_cast<uint64_t>(number(v)); }},
      {"--burn-mib", [&](const std::string& v) { options.burnMiB = static_cast<uint64_t>(number(v)); }},
      {"--audio-seconds", [&](const std::string& v) { options.audioSeconds = static_cast<int>(number(v)); }},
      {"--web-clients", [&](const std::string& v) { options.webClients = static_cast<int>(number(v)); }},
      {"--web-seconds", [&](const std::string& v) { options.webSeconds = static_cast<double>(number(v)); }},
      {"--only",
       [&](const std::string& v) {
         // With "idle,web" (8 characters) the first pass takes 0 to 4; the second starts at 5,
         // finds no comma and is cut to 8 by min; start = 9 then ends the loop. Repeated --only
         // options add up, since the set is not cleared.
         for (size_t start = 0; start <= v.size();) {
           size_t end = std::min(v.find(',', start), v.size());
           options.only.insert(v.substr(start, end - start));
           start = end + 1;
         }
       }},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") return std::nullopt;
    // With fewer than two arguments after it, --audio falls through to the table, which does not
    // hold it, and so is refused as unknown.
    if (args[i] == "--audio" && i + 2 < args.size()) {
      options.audioFiles = {args[i + 1], args[i + 2]};
      i += 2;
      continue;
    }
    auto option = valued.find(args[i]);
    // A known option in last place has no value to take and gives the same error.
    if (option == valued.end() || i + 1 >= args.size())
      throw std::runtime_error("unknown option " + args[i] + "\n" + usage());
    option->second(args[++i]);
  }
  return options;
}

}  // namespace tav::bench
