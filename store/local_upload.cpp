/*
 * Compares an upload with a local file as it streams in, so that an equal file can be linked
 * rather than stored from the stream. matched_ counts the equal bytes so far and storing_ is a
 * one-way switch: fallBack sets it at the first difference, and from then on both public calls go
 * straight to the session. Without a difference putFileEnd decides, as only there the upload's
 * full length is known.
 */
#include "store/local_upload.h"

#include <unistd.h>

#include <algorithm>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "log/log.h"
#include "store/session.h"
#include "store/skip_bytes.h"

namespace tav {

namespace {

constexpr size_t kPieceSize = 65536;

}  // namespace

// A buffer of at least one byte keeps fileBytes_ from being empty, in which case matchingBytes
// would read nothing and call everything different.
LocalUpload::LocalUpload(Session& session, std::string name, std::string path, Descriptor source, size_t bufferSize)
    : session_(session),
      name_(std::move(name)),
      path_(std::move(path)),
      source_(std::move(source)),
      buffer_(std::max<size_t>(bufferSize, 1)) {}

LocalUpload::Answer LocalUpload::putFileContinue(InputStream& in, int64_t length) {
  if (storing_) {
    session_.putFileContinue(in, length);
    return Answer::kContinued;
  }
  const size_t capacity = buffer_.size();
  int64_t remaining = length;
  while (remaining > 0) {
    // The buffer keeps the first bytes of the upload; after them each
    // piece is only compared.
    bool filling = matched_ < static_cast<int64_t>(capacity);
    if (!filling && piece_.empty()) piece_.resize(kPieceSize);
    char* to = filling ? buffer_.data() + matched_ : piece_.data();
    size_t room = filling ? capacity - static_cast<size_t>(matched_) : piece_.size();
    size_t got = readPiece(in, to, static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(room))));
    remaining -= static_cast<int64_t>(got);
    size_t same = matchingBytes(to, got, matched_);
    // With 100 bytes matched before, 50 read and 20 of them equal, fallBack gets 120 matched bytes
    // and a tail of 30; the rest of the piece then goes from the stream to the session.
    if (same < got) {
      Log::instance().log(kLogCommand, path_ + " does not match");
      try {
        fallBack(matched_ + static_cast<int64_t>(same), to + same, got - same);
      } catch (const Exception&) {
        skipBytes(in, remaining);
        throw;
      }
      session_.putFileContinue(in, remaining);
      return Answer::kContinued;
    }
    matched_ += static_cast<int64_t>(got);
  }
  // This is an answer only: the link itself is made in putFileEnd, and a later difference still
  // falls back to storing.
  return matched_ >= static_cast<int64_t>(capacity) ? Answer::kLinked : Answer::kContinued;
}

void LocalUpload::putFileEnd(int mode, time_t time) {
  if (storing_) {
    session_.putFileEnd(mode, time);
    return;
  }
  char probe;
  // pread returns 0 here at the end of the file; 1 (more bytes) and -1 (an error) both lead to
  // storing. An empty upload against an empty file is linked.
  if (::pread(source_.get(), &probe, 1, static_cast<off_t>(matched_)) != 0) {
    // The file goes on (or cannot be read) beyond what was uploaded.
    Log::instance().log(kLogCommand, path_ + " does not match");
    fallBack(matched_, nullptr, 0);
    session_.putFileEnd(mode, time);
    return;
  }
  // Taken out of the member first, as release() would otherwise drop it before the link is made.
  Descriptor source = std::move(source_);
  release();
  session_.linkDescriptor(source.get(), matched_, name_, mode, time);
}

size_t LocalUpload::matchingBytes(const char* bytes, size_t count, int64_t offset) {
  if (fileBytes_.empty()) fileBytes_.resize(std::min(kPieceSize, buffer_.size()));
  size_t compared = 0;
  while (compared < count) {
    size_t want = std::min(count - compared, fileBytes_.size());
    ssize_t n = ::pread(source_.get(), fileBytes_.data(), want, static_cast<off_t>(offset) + static_cast<off_t>(compared));
    if (n <= 0) return compared;  // a short file differs where it ends
    auto [upload, file] = std::mismatch(bytes + compared, bytes + compared + n, fileBytes_.data());
    compared = static_cast<size_t>(upload - bytes);
    if (file != fileBytes_.data() + n) return compared;
  }
  return compared;
}

size_t LocalUpload::readPiece(InputStream& in, char* to, size_t count) {
  size_t got = 0;
  while (got < count) {
    long n = in.readBytes(to + got, count - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0 && count > 0) throw Exception("unexpected end of inStream");
  return got;
}

void LocalUpload::fallBack(int64_t matched, const char* tail, size_t tailLength) {
  // From here on whatever happens concerns the session's own file; the
  // source and the buffer go however the writing ends.
  storing_ = true;
  // tail may point into buffer_ or piece_, so they are freed only when this scope ends, after the
  // last write or on an exception.
  struct Release {
    LocalUpload& upload;
    ~Release() { upload.release(); }
  } release{*this};
  session_.putFileStart(name_);
  if (matched > static_cast<int64_t>(buffer_.size())) {
    session_.appendFromDescriptor(source_.get(), matched);
  } else if (matched > 0) {
    session_.putFileContinue(buffer_.data(), static_cast<size_t>(matched));
  }
  if (tailLength > 0) session_.putFileContinue(tail, tailLength);
}

// Swapping with an empty vector gives the memory back, which clear() need not do.
void LocalUpload::release() {
  source_ = Descriptor();
  std::vector<char>().swap(buffer_);
  std::vector<char>().swap(piece_);
  std::vector<char>().swap(fileBytes_);
}

}  // namespace tav
