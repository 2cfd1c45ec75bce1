// Test helpers of the audio tests: the real Debian tools that make the
// fixtures (sox, lame, oggenc) and a track file fed the way a session feeds
// it. Temporary directories and file helpers come from the test support.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_to_wav.h"
#include "process/process.h"
#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "tests/support/programs.h"

namespace tav::testing {

inline AudioSettings installedDecoders() {
  AudioSettings settings;
  settings.soxPath = test::installedTool("sox");
  settings.mpg123Path = test::installedTool("mpg123");
  settings.ogg123Path = test::installedTool("ogg123");
  return settings;
}

// Runs a tool to make a fixture; the test fails when it does not succeed.
inline void runTool(const std::string& name, const std::vector<std::string>& args) {
  Process process(test::installedTool(name));
  for (const std::string& arg : args) process.addArg(arg);
  EXPECT_EQ(process.run(), 0) << name;
}

// A sine tone made by sox: `seconds` long at the rate, channels and bits.
inline void makeWav(const std::string& path, int rate, int channels, double seconds, int bits = 16) {
  std::vector<std::string> args = {"-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                   "-b", std::to_string(bits),       path};
  if (seconds > 0) args.insert(args.end(), {"synth", std::to_string(seconds), "sine", "440"});
  else args.insert(args.end(), {"trim", "0", "0"});
  runTool("sox", args);
}

// A WAV of 32-bit floating-point samples (format code 3).
inline void makeFloatWav(const std::string& path, double seconds) {
  runTool("sox", {"-n", "-e", "floating-point", "-b", "32", "-r", "44100", "-c", "2", path, "synth",
                  std::to_string(seconds), "sine", "440"});
}

inline void makeOgg(const std::string& wav, const std::string& ogg) { runTool("oggenc", {"-Q", "-o", ogg, wav}); }
inline void makeMp3(const std::string& wav, const std::string& mp3) { runTool("lame", {"--quiet", wav, mp3}); }

// A track file written the way a session writes it: every block of a piece
// is appended, and closing drains the rest and writes the header. Errors are
// collected instead of thrown.
class TrackFile {
 public:
  TrackFile(AudioConverter& converter, const std::string& path)
      : converter_(converter), fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~TrackFile() { ::close(fd_); }

  // One uploaded piece; returns the error, empty when there was none.
  std::string store(InputStream& in, int64_t length) {
    converter_.feed(in, length);
    std::string error = drain();
    // Like the session: the rest of the output is fetched and dropped, so
    // that the rest of the announced input is read.
    if (!error.empty()) {
      try {
        while (!converter_.nextBlock().empty()) {
        }
      } catch (const Exception&) {
      }
    }
    return error;
  }
  std::string close() {
    converter_.finishInput();
    std::string error = drain();
    converter_.writeHeader(fd_);
    return error;
  }
  int64_t bytesWritten() const { return written_; }

 private:
  std::string drain() {
    try {
      for (std::string_view block = converter_.nextBlock(); !block.empty(); block = converter_.nextBlock()) {
        EXPECT_EQ(::write(fd_, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        written_ += static_cast<int64_t>(block.size());
      }
    } catch (const Exception& e) {
      return e.message();
    }
    return {};
  }

  AudioConverter& converter_;
  int fd_;
  int64_t written_ = 0;
};

}  // namespace tav::testing
