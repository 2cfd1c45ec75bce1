// Audio figures: an MP3 and an Ogg Vorbis track converted through a running
// daemon (putTrack, then closeSession) against the same decoder command
// line alone reading the file and writing to /dev/null.
// Run by the runner's main thread.
#pragma once

#include <vector>

#include "bench/runner/figures.h"
#include "bench/runner/options.h"

namespace tav::bench {

// Makes the audio files with sox, lame and oggenc unless given.
std::vector<Row> audioFigures(const Options& options);

}  // namespace tav::bench
