// A running daemon for the audio figures: build/bin/TAVserver on a
// temporary root (the simulated machine of the end-to-end harness) with MP3
// and Ogg decoding on, and the upload of a file as a track over loopback.
// Owned and used by the benchmark's main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tav::bench {

class UploadServer {
 public:
  // Makes the root and starts the daemon; throws tav::Exception when it
  // does not come up (or the benchmark was built without the harness).
  UploadServer();
  ~UploadServer();
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  // Where the daemon keeps its sessions: decoder output written here lands
  // on the same file system as the tracks.
  std::string spoolDir() const;
  pid_t daemonPid() const;

  // Enters, opens a temporary session, sends "putTrack <type> <size>" and
  // the file's bytes, then "closeSession" (the track's final header is
  // written at the close). Gives the seconds from the putTrack line to the
  // close's reply and the size of the track made; the session is gone when
  // it returns. Throws tav::Exception on any other reply or a bad track.
  double uploadTrack(const std::string& file, const std::string& type, int64_t& trackSize);

 private:
  double timedUpload(const std::string& file, const std::string& type, int64_t& trackSize);

  struct Parts;
  static std::unique_ptr<Parts> makeParts();
  std::unique_ptr<Parts> parts_;
};

}  // namespace tav::bench
