// What the benchmark asks of a track it made: a 44-byte CD-audio header
// whose data size describes the rest of the file. Any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace tav::bench {

// The track's size in bytes. Throws tav::Exception when the header is not
// CD audio or its data size is not the file's size less 44.
int64_t checkedTrackSize(const std::string& path);

}  // namespace tav::bench
