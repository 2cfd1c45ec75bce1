// ImageSectors frames an ISO image streamed out of mkisofs into the
// sectors the createImage command sends: each 2048-byte sector becomes the
// numbered line 701 "sector N" and its raw bytes, except placeholders (the
// files a client uploaded in place of files it supplies itself), which
// become one 702 line with the placeholder's text while their sectors are
// skipped. A transfer limit caps the real sectors. pumpImage drives it from
// a running mkisofs. Both belong to the connection's thread.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class MkisofsOutputRules;
class Process;

// The connection as the image goes out; implemented by the job, faked in
// tests. Both may throw (a client that went away).
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  // A numbered line (702) with its text.
  virtual void numbered(int code, std::string_view text) = 0;
  // Sectors as they go on the wire: each one's 701 line, then its 2048
  // bytes. Throws "Unexpected end of outStream" when fewer can be written.
  virtual void sectors(const char* bytes, size_t count) = 0;
};

class ImageSectors {
 public:
  static constexpr size_t kSectorSize = 2048;

  // `transferLimitMB` is the transferLimitMB setting: that many MB of real
  // sectors may go out.
  ImageSectors(ImageSink& sink, int transferLimitMB);

  // The next image bytes, in pieces of any size. The sectors are held back
  // and go out together when about 1 MiB of them is there, before a 702
  // line, and at flush. Throws "The transfer of image files is currently
  // limited by the owner of the server to %d MB!" at the first real sector
  // beyond the limit, and what the sink throws.
  void feed(const char* bytes, size_t count);

  // The same without a copy, for readv: up to `most` places where the next
  // image bytes go, in order; then `filled` with the bytes put there.
  int rooms(iovec* places, int most);
  void filled(size_t count);

  // Sends the sectors held back so far. Every other line to the client
  // goes out after this, so the client sees the order mkisofs made.
  void flush();

  // The image has ended and the tool's result is known. Throws "can't make
  // CD-image" when the tool failed, and also when the image ends inside a
  // sector: a cut image must not look complete to the client.
  void finish(int toolResult) const;

  // Sectors of the image so far, placeholders and skipped ones included.
  long long sectors() const { return count_; }

 private:
  // The sector at sector_ is whole: it becomes a 701 line in the room
  // before it, a 702 line or nothing; then the next sector gets its place.
  void sectorDone();
  // Places the next sector (number count_ + 1) behind the one before,
  // or at the start when the frames are full and have gone out. The first
  // sector's place is made by the constructor.
  void placeNext();
  // The placeholder text of a sector that starts a placeholder, and its
  // size in bytes; size 0 when it is none.
  static long long placeholder(std::string_view sector, std::string& text);

  ImageSink& sink_;
  int transferLimitMB_;
  long long allowanceKB_;
  long long count_ = 0;
  long long toSkip_ = 0;
  // The sectors laid out as they go on the wire, each behind room for its
  // 701 line, so that they go out in large writes straight from where the
  // pipe put them.
  std::vector<char> frames_;
  size_t sector_ = 0;  // where the sector being filled starts in frames_
  size_t filled_ = 0;  // its bytes so far
  size_t held_ = 0;    // the sectors not sent yet start here ...
  size_t heldEnd_ = 0;  // ... and end here
};

// Streams the image of a started mkisofs (image on its standard output,
// messages on a separate error pipe) into `sectors`, serving the messages
// through `messages` in between so the tool never blocks on them. Waits at
// most `timeoutSeconds` for either pipe; then "mkisofs timeout" is thrown.
// On every error the sectors held back are sent first and the tool is
// stopped. At the end of the image the sectors held back are sent, the
// remaining messages read, the result collected and `sectors.finish`
// called. Logs "sectors = %lld" and "image complete" at level 3. Returns
// the sectors.
long long pumpImage(Process& mkisofs, MkisofsOutputRules& messages, ImageSectors& sectors,
                    int timeoutSeconds = 120);

}  // namespace tav
