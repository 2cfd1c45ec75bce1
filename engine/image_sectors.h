// ImageSectors frames an ISO image streamed out of mkisofs into the
// sectors the createImage command sends: each 2048-byte sector becomes the
// numbered line 701 "sector N" and its raw bytes, except placeholders (the
// files a client uploaded in place of files it supplies itself), which
// become one 702 line with the placeholder's text while their sectors are
// skipped. A transfer limit caps the real sectors. pumpImage drives it from
// a running mkisofs. Both belong to the connection's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav {

class MkisofsOutputRules;
class Process;

// The connection as the image goes out; implemented by the job, faked in
// tests. Both may throw (a client that went away).
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  // A numbered line (701, 702) with its text.
  virtual void numbered(int code, std::string_view text) = 0;
  // Raw bytes right after a 701 line. Throws "Unexpected end of outStream"
  // when fewer can be written.
  virtual void raw(const char* bytes, size_t count) = 0;
};

class ImageSectors {
 public:
  static constexpr size_t kSectorSize = 2048;

  // `transferLimitMB` is the transferLimitMB setting: that many MB of real
  // sectors may go out.
  ImageSectors(ImageSink& sink, int transferLimitMB);

  // The next image bytes, in pieces of any size. Throws "The transfer of
  // image files is currently limited by the owner of the server to %d MB!"
  // at the first real sector beyond the limit, and what the sink throws.
  void feed(const char* bytes, size_t count);

  // The image has ended and the tool's result is known. Throws "can't make
  // CD-image" when the tool failed, and also when the image ends inside a
  // sector: a cut image must not look complete to the client.
  void finish(int toolResult) const;

  // Sectors of the image so far, placeholders and skipped ones included.
  long long sectors() const { return count_; }

 private:
  // One whole sector, in the buffer or in the caller's input.
  void sector(const char* bytes);
  // The placeholder text of a sector that starts a placeholder, and its
  // size in bytes; size 0 when it is none.
  static long long placeholder(std::string_view sector, std::string& text);

  ImageSink& sink_;
  int transferLimitMB_;
  long long allowanceKB_;
  long long count_ = 0;
  long long toSkip_ = 0;
  char buffer_[kSectorSize];
  size_t filled_ = 0;
};

// Streams the image of a started mkisofs (image on its standard output,
// messages on a separate error pipe) into `sectors`, serving the messages
// through `messages` in between so the tool never blocks on them. Waits at
// most `timeoutSeconds` for either pipe; then the tool is stopped and
// "mkisofs timeout" thrown. At the end of the image the remaining messages
// are read, the result collected and `sectors.finish` called. Logs
// "sectors = %lld" and "image complete" at level 3. Returns the sectors.
long long pumpImage(Process& mkisofs, MkisofsOutputRules& messages, ImageSectors& sectors,
                    int timeoutSeconds = 120);

}  // namespace tav
