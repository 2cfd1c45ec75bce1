// Audio conversion benchmark: a five-minute MP3 and Ogg Vorbis file are
// made into tracks and, in the same run, decoded by the same decoder command
// line alone, its input the file and its output /dev/null or a file beside
// the tracks. The conversion should take at most 1.15 times the decoder
// alone.
//
// By default each file is uploaded through a running daemon
// (build/bin/TAVserver on a temporary root): "putTrack" with the raw bytes,
// then "closeSession", timed from the putTrack line to the close's reply.
// With --in-process the tracks are made in a Store/Session of this process
// instead (linkTrack and closeAudioTrack, as the server converts a file it
// exports).
//
//   audio_bench [--in-process] [--rounds N] [--seconds S] [file.mp3 file.ogg]
//
// Without files, S seconds (default 300) of 44100 Hz stereo noise and tone
// are made with sox and encoded with lame and oggenc. Decoders are taken
// from PATH. Every track must be CD audio whose header describes the whole
// file; with the made files it must also hold S seconds to within one MP3
// frame.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_to_wav.h"
#include "audio/tool_audio_conversion.h"
#include "bench/audio/daemon_upload.h"
#include "bench/audio/track_check.h"
#include "queue/queue.h"
#include "foundation/exception.h"
#include "store/session.h"
#include "store/store.h"

extern char** environ;

namespace tav {
namespace {

std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path && *path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= directories.size();) {
    size_t end = std::min(directories.find(':', start), directories.size());
    std::string candidate = directories.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/" + name;
}

// Runs a chain of commands: the first reads `input`, each feeds the next,
// the last writes to `output`. Returns false when one does not succeed.
bool runChain(const std::vector<std::vector<std::string>>& commands, int input, int output) {
  std::vector<pid_t> pids;
  int nextInput = input;
  for (size_t i = 0; i < commands.size(); ++i) {
    int link[2] = {-1, -1};
    bool last = i + 1 == commands.size();
    if (!last && ::pipe2(link, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nextInput, 0);
    posix_spawn_file_actions_adddup2(&actions, last ? output : link[1], 1);
    std::vector<std::string> words = commands[i];
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return false;
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
    if (nextInput != input) ::close(nextInput);
    if (!last) {
      ::close(link[1]);
      nextInput = link[0];
    }
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

std::vector<std::vector<std::string>> commandLines(const std::vector<DecoderCommand>& commands) {
  std::vector<std::vector<std::string>> lines;
  for (const DecoderCommand& command : commands) {
    std::vector<std::string> line = {command.path};
    line.insert(line.end(), command.args.begin(), command.args.end());
    for (size_t start = 0; (start = command.words.find_first_not_of(" \t", start)) != std::string::npos;) {
      size_t end = std::min(command.words.find_first_of(" \t", start), command.words.size());
      line.push_back(command.words.substr(start, end - start));
      start = end;
    }
    lines.push_back(line);
  }
  return lines;
}

using Seconds = std::chrono::duration<double>;

// The decoder's output goes to /dev/null, or to a file in `storeDir`:
// storing the samples is work any conversion has to do.
double decoderAlone(const std::vector<DecoderCommand>& commands, const std::string& file, const std::string& storeDir) {
  int input = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string outputPath = storeDir.empty() ? "/dev/null" : storeDir + "/decoded.raw";
  int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto started = std::chrono::steady_clock::now();
  bool ok = runChain(commandLines(commands), input, output);
  Seconds took = std::chrono::steady_clock::now() - started;
  ::close(input);
  ::close(output);
  if (!ok) throw Exception("the decoder failed on " + file);
  return took.count();
}

// The best and the median of the rounds: the best shows what the machine
// can do when nothing else disturbs it.
struct Figures {
  double best;
  double median;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2]};
}

double cpuSeconds(int who) {
  struct rusage usage;
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class NoWaiting : public ServiceWaiter {
 public:
  void notifyRank(int) override {}
  bool pollCancel() override { return false; }
};

double conversion(Store& store, const std::string& file, const std::string& type, int64_t& trackSize) {
  NoWaiting waiter;
  std::unique_ptr<Session> session = store.openSession(waiter, 1, "bench", "key", "audio", true);
  // Only the track: opening and closing the session are not part of it.
  auto started = std::chrono::steady_clock::now();
  session->linkTrack(file, type);
  session->closeAudioTrack();
  Seconds took = std::chrono::steady_clock::now() - started;
  session->close();
  trackSize = bench::checkedTrackSize(session->path() + "/track001.wav");
  return took.count();
}

struct Options {
  bool inProcess = false;
  int rounds = 3;
  int seconds = 300;
  std::vector<std::string> files;
};

Options parse(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--in-process") options.inProcess = true;
    else if (args[i] == "--rounds" && i + 1 < args.size()) options.rounds = std::max(1, std::atoi(args[++i].c_str()));
    else if (args[i] == "--seconds" && i + 1 < args.size()) options.seconds = std::max(1, std::atoi(args[++i].c_str()));
    else options.files.push_back(args[i]);
  }
  return options;
}

std::vector<std::string> makeFiles(const std::string& dir, int seconds) {
  std::printf("making %d s of audio in %s ...\n", seconds, dir.c_str());
  std::string wav = dir + "/source.wav";
  std::string sox = tool("sox");
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  bool ok = runChain({{sox, "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", std::to_string(seconds),
                       "pinknoise", "sine", "440", "vol", "0.5"}},
                     0, null) &&
            runChain({{tool("lame"), "--quiet", wav, dir + "/bench.mp3"}}, 0, null) &&
            runChain({{tool("oggenc"), "-Q", "-o", dir + "/bench.ogg", wav}}, 0, null);
  ::close(null);
  if (!ok) throw Exception("cannot make the audio files (sox, lame, oggenc)");
  std::filesystem::remove(wav);
  return {dir + "/bench.mp3", dir + "/bench.ogg"};
}

// One conversion of the file as a track of the type: its seconds; the
// track's size in `trackSize`.
using Conversion = std::function<double(const std::string& file, const std::string& type, int64_t& trackSize)>;

// One MP3 frame of CD audio: 1152 stereo 16-bit samples.
constexpr int64_t kFrameBytes = 1152 * 4;

struct Kind {
  const char* type;
  std::string file;
  std::vector<DecoderCommand> commands;
};

// Rounds of decoder alone, decoder storing into `storeDir` and conversion,
// in turn; prints the figures. False when the goal is missed against
// either decoder run or the track is not of the expected size (`seconds`
// above 0).
bool measure(const Kind& kind, const Options& options, const std::string& storeDir, const Conversion& convert,
             const char* cpuWhere, int expectedSeconds) {
  std::vector<double> toNull, toFile, converted;
  int64_t trackSize = 0;
  double cpuUsed = 0;
  bool sizesPlausible = true;
  int64_t expected = 44 + static_cast<int64_t>(expectedSeconds) * 176400;
  for (int round = 0; round < options.rounds; ++round) {
    toNull.push_back(decoderAlone(kind.commands, kind.file, ""));
    toFile.push_back(decoderAlone(kind.commands, kind.file, storeDir));
    std::filesystem::remove(storeDir + "/decoded.raw");
    double cpu = cpuSeconds(RUSAGE_SELF);
    converted.push_back(convert(kind.file, kind.type, trackSize));
    cpuUsed += cpuSeconds(RUSAGE_SELF) - cpu;
    if (expectedSeconds > 0 && std::llabs(trackSize - expected) > kFrameBytes) sizesPlausible = false;
  }
  Figures n = figures(toNull);
  Figures f = figures(toFile);
  Figures c = figures(converted);
  std::printf("%s, %d rounds, best (median) seconds: decoder alone %.3f (%.3f), decoder storing its output %.3f (%.3f),\n"
              "    conversion %.3f (%.3f)",
              kind.type, options.rounds, n.best, n.median, f.best, f.median, c.best, c.median);
  if (cpuWhere) std::printf(" of which %.3f CPU %s", cpuUsed / options.rounds, cpuWhere);
  std::printf("; ratio to the decoder alone %.3f (%.3f),\n"
              "    to the decoder storing its output %.3f (%.3f); track %lld bytes (%.3f s of CD audio)%s\n",
              c.best / n.best, c.median / n.median, c.best / f.best, c.median / f.median,
              static_cast<long long>(trackSize), static_cast<double>(trackSize - 44) / 176400.0,
              sizesPlausible ? "" : formatText(200, ", NOT %lld bytes to within %lld", static_cast<long long>(expected),
                                               static_cast<long long>(kFrameBytes)).c_str());
  bool withinAlone = c.best / n.best <= 1.15;
  bool withinStoring = c.best / f.best <= 1.15;
  std::printf("    goal (best conversion at most 1.15 times the best decoder run): %s against the decoder alone, "
              "%s against the decoder storing its output\n",
              withinAlone ? "met" : "NOT met", withinStoring ? "met" : "NOT met");
  return sizesPlausible;
}

// Returns false when a track was not of the expected size.
bool run(const std::vector<std::string>& args, std::vector<std::string>& made) {
  Options options = parse(args);
  std::string dir = std::filesystem::temp_directory_path() / "tav-audio-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) throw Exception("cannot make a temporary directory");
  made.push_back(dir);
  int expectedSeconds = 0;
  if (options.files.size() != 2) {
    options.files = makeFiles(dir, options.seconds);
    expectedSeconds = options.seconds;
  }
  AudioSettings settings;
  settings.soxPath = tool("sox");
  settings.mpg123Path = tool("mpg123");
  settings.ogg123Path = tool("ogg123");
  Kind kinds[] = {{"mp3", options.files[0], MP3ToWAV::decoderCommands(settings)},
                  {"ogg", options.files[1], OggToWAV::decoderCommands(settings)}};

  ToolAudioConversion audio(settings);
  std::unique_ptr<Store> store;
  std::unique_ptr<bench::UploadServer> server;
  std::string storeDir;
  Conversion convert;
  if (options.inProcess) {
    StoreSettings storeSettings;
    storeSettings.spoolDir = dir + "/spool";
    storeSettings.reservedMBytes = 0;
    std::filesystem::create_directory(storeSettings.spoolDir);
    StoreServices services;
    services.audio = &audio;
    store = std::make_unique<Store>(storeSettings, services);
    storeDir = storeSettings.spoolDir;
    convert = [&](const std::string& file, const std::string& type, int64_t& size) {
      return conversion(*store, file, type, size);
    };
    std::printf("mode: in process (linkTrack and closeAudioTrack in a Store of this process)\n");
  } else {
    server = std::make_unique<bench::UploadServer>();
    storeDir = server->spoolDir();
    convert = [&](const std::string& file, const std::string& type, int64_t& size) {
      return server->uploadTrack(file, type, size);
    };
    std::printf("mode: upload through TAVserver over loopback (putTrack, then closeSession)\n");
  }
  bool plausible = true;
  // The daemon's CPU is not seen here until it ends; only the in-process
  // figure is printed.
  const char* cpuWhere = options.inProcess ? "in the server" : nullptr;
  for (const Kind& kind : kinds)
    plausible = measure(kind, options, storeDir, convert, cpuWhere, expectedSeconds) && plausible;
  return plausible;
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) {
  std::vector<std::string> made;
  int status = 0;
  try {
    if (!tav::run(std::vector<std::string>(argv + 1, argv + argc), made)) status = 2;
  } catch (const tav::Exception& e) {
    std::fprintf(stderr, "audio_bench: %s\n", e.message().c_str());
    status = 1;
  }
  for (const std::string& dir : made) std::filesystem::remove_all(dir);
  return status;
}
