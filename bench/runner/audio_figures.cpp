/*
 * Times the upload of an MP3 and an Ogg track through a daemon against the same decoder command
 * line run alone, and returns two result rows for each type. The audio comes from the options or
 * is made with external encoders in a temporary directory that goes away on return or exception.
 * Each type then runs in rounds of three timed actions: upload, decoder to /dev/null, decoder to a
 * file in the spool directory. The upload times are paired by round with each decoder time, and
 * the daemon's peak memory and a check of the track length are added.
 */
#include "bench/runner/audio_figures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_to_wav.h"
#include "bench/runner/daemon_upload.h"
#include "bench/runner/figures.h"
#include "bench/runner/memory.h"
#include "foundation/exception.h"

extern char** environ;

namespace tav::bench {

namespace {

std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path && *path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= directories.size();) {
    // The last directory has no colon behind it, so npos is cut to the string's size; start then
    // becomes size + 1 and ends the loop.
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
    // Close-on-exec keeps stray pipe ends out of the children; only the copies made by dup2 on 0
    // and 1 survive. A write end left open elsewhere would keep its reader from ever seeing the
    // end of input.
    if (!last && ::pipe2(link, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nextInput, 0);
    posix_spawn_file_actions_adddup2(&actions, last ? output : link[1], 1);
    // argv needs writable char pointers, so they point into this copy, which must live until
    // posix_spawn returns.
    std::vector<std::string> words = commands[i];
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return false;
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
    // The child holds its own copy by now. The caller's input is left open, since the caller
    // closes it.
    if (nextInput != input) ::close(nextInput);
    if (!last) {
      ::close(link[1]);
      nextInput = link[0];
    }
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    // waitpid stands first in the condition so that each child is reaped even after an earlier one
    // has failed.
    ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

// Builds each argument vector as the path, then args unchanged, then words split at blanks. Quotes
// have no meaning in words: "-a  b" gives "-a" and "b", and a run of blanks yields no empty
// argument.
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
  // The && chain stops at the first failing tool, as both encoders read the WAV that sox writes.
  if (!ok) throw Exception("cannot make the audio files (sox, lame, oggenc)");
  std::filesystem::remove(wav);
  return {dir + "/bench.mp3", dir + "/bench.ogg"};
}

// The decoder alone: its input the file, its output /dev/null or a new
// file (storing the samples is work any conversion has to do).
double decoderAlone(const std::vector<DecoderCommand>& commands, const std::string& file,
                    const std::string& outputPath = "/dev/null") {
  // Both files are opened before the clock starts, so the time covers spawning the commands and
  // waiting for them to end.
  int input = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto started = std::chrono::steady_clock::now();
  bool ok = runChain(commandLines(commands), input, output);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ::close(input);
  ::close(output);
  if (!ok) throw Exception("the decoder failed on " + file);
  return took.count();
}

// One MP3 frame of CD audio: 1152 stereo 16-bit samples.
constexpr int64_t kFrameBytes = 1152 * 4;

// type labels the rows and also selects the track type passed to the upload, so its spelling
// matters there.
struct Kind {
  const char* type;
  std::string file;
  std::vector<DecoderCommand> commands;
};

}  // namespace

std::vector<Row> audioFigures(const Options& options) {
  std::string dir = std::filesystem::temp_directory_path() / "tav-audio-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) throw Exception("cannot make a temporary directory");
  // Removes the directory on every way out of the function, exceptions included. It is declared
  // before the server and so destroyed after it.
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  std::vector<std::string> files = options.audioFiles;
  int expectedSeconds = 0;
  // Exactly two files are taken as given, MP3 first and Ogg second; any other number means made
  // files. The length of given files is unknown, so expectedSeconds stays 0 and turns the length
  // check off.
  if (files.size() != 2) {
    files = makeFiles(dir, options.audioSeconds);
    expectedSeconds = options.audioSeconds;
  }
  AudioSettings settings;
  settings.soxPath = tool("sox");
  settings.mpg123Path = tool("mpg123");
  settings.ogg123Path = tool("ogg123");
  Kind kinds[] = {{"MP3", files[0], MP3ToWAV::decoderCommands(settings)},
                  {"Ogg", files[1], OggToWAV::decoderCommands(settings)}};
  UploadServer server;
  std::vector<Row> rows;
  for (const Kind& kind : kinds) {
    // Only this row carries a goal: with 10 s for the decoder alone, an upload may take 11.5 s.
    // The storing row is for reference.
    Row row(std::string(kind.type) + " track through the daemon", "s",
            {Goal::kRatioAtMost, 1.15, "<= 1.15x decoder alone"});
    Row storing(std::string(kind.type) + " track vs decoder storing", "s", {Goal::kNone, 0, "(reference)"});
    int64_t trackSize = 0;
    bool plausible = true;
    // A 44-byte header plus 44100 * 2 channels * 2 bytes for each second: 300 s give 52920044
    // bytes.
    int64_t expected = 44 + static_cast<int64_t>(expectedSeconds) * 176400;
    std::string stored = server.spoolDir() + "/decoded.raw";
    MemorySampler sampler(server.daemonPid());
    // The order of the actions fixes the indexes used below: times[0] is the upload, times[1] the
    // decoder alone, times[2] the decoder storing its output.
    std::vector<std::vector<double>> times = rotatedRounds(
        options.audioRounds, {[&] {
                                double took = server.uploadTrack(
                                    kind.file, kind.type == std::string("MP3") ? "mp3" : "ogg", trackSize);
                                // One track off by more than 4608 bytes marks the whole series,
                                // while trackSize keeps only the size from the latest upload.
                                if (expectedSeconds > 0 && std::llabs(trackSize - expected) > kFrameBytes)
                                  plausible = false;
                                return took;
                              },
                              [&] { return decoderAlone(kind.commands, kind.file); },
                              [&] {
                                double took = decoderAlone(kind.commands, kind.file, stored);
                                // The time is already taken, so neither the removal nor the sync
                                // counts. The sync flushes pending writes so that they weigh less
                                // on the next timed action.
                                std::filesystem::remove(stored);
                                ::sync();
                                return took;
                              }});
    for (size_t i = 0; i < times[0].size(); ++i) {
      // Both rows get the same upload time and differ only in the baseline it is paired with.
      row.add(times[0][i], times[1][i]);
      storing.add(times[0][i], times[2][i]);
    }
    // Sampling ends after all rounds of this type, so both rows share one peak that covers the
    // decoder runs too.
    row.peakRssKiB = storing.peakRssKiB = sampler.stop();
    row.note = "baseline: the decoder alone, the file in, /dev/null out; track " + std::to_string(trackSize) +
               " bytes" + (plausible ? "" : ", NOT the length of the source");
    storing.note = "baseline: the decoder alone writing its output into a file beside the tracks";
    rows.push_back(row);
    rows.push_back(storing);
  }
  return rows;
}

}  // namespace tav::bench
