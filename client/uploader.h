// Fills a session on the server from local files: a data track made of
// directories and files (each directory's contents at the top of the disc,
// each file under its own name), audio tracks or one image track. The
// plan is made first, so a path that cannot be read is reported before a
// single byte goes out. Owned by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tav::client {

class CommandSession;
struct Greeting;

struct UploadEntry {
  std::string source;     // the local path
  std::string target;     // the name on the disc, "/"-separated, no leading "/"
  std::string trackType;  // "" for a file or directory of the data track; "wav", "mp3", "ogg", "iso"
  bool directory = false;
  uint64_t size = 0;
  mode_t mode = 0644;
  time_t mtime = 0;
};

struct UploadPlan {
  std::vector<UploadEntry> entries;
  uint64_t totalBytes = 0;
};

// The data track of the paths. Links are followed (the command set stores
// no links of the client's own); a directory met again inside itself is
// skipped. Throws Exception "cannot read %s: %s", "%s is neither a file nor
// a directory", "two files would be %s on the disc".
UploadPlan planDataTrack(const std::vector<std::string>& paths);
// One audio track per file in the order given; the type comes from the
// name (".wav", ".mp3", ".ogg", any case). Throws Exception "%s is not a
// WAV, MP3 or Ogg Vorbis file" and the errors above.
UploadPlan planAudioTracks(const std::vector<std::string>& paths);
// The file as one image track.
UploadPlan planImageTrack(const std::string& path);

// Refuses a plan larger than the server takes for one disc (its client
// default maxMBTransferPerProject, from maxMBytesPerSession), before
// anything is sent. Throws Exception "the files are %s, the server takes at
// most %d MB per disc (maxMBytesPerSession)".
void checkSessionLimit(const Greeting& greeting, const UploadPlan& plan);

// What uploading reports: bytes sent so far of the plan's total.
using UploadProgress = std::function<void(uint64_t sent, uint64_t total)>;
// Asked between pieces; true stops the upload with Exception "interrupted:
// nothing was written".
using UploadCancel = std::function<bool()>;

// Sends the plan into the session open on the connection. Throws Exception
// with the server's reply text when it refuses an entry ("%s: %s" with
// the local path), and "%s changed while it was sent" when a file shrank.
void upload(CommandSession& session, const UploadPlan& plan, const UploadProgress& progress,
            const UploadCancel& cancel);

}  // namespace tav::client
