// LocalUpload compares one upload with the local file a client on this
// machine named: equal to the end, the session links the file; at the first
// difference it stores the upload exactly (the matched bytes from the buffer
// or the file, then the rest of the stream). Owned by the connection's
// handler from putFileStart to putFileEnd; the session must outlive it. The
// connection's thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "store/safe_dir.h"

namespace tav {

class InputStream;
class Session;

class LocalUpload {
 public:
  // What the client is told of a piece.
  enum class Answer { kContinued, kLinked };

  static constexpr size_t kBufferSize = 1048576;

  // `source` is the file opened by openLocalSource, `path` its name (for
  // the log), `name` the file's name in the session's data track.
  LocalUpload(Session& session, std::string name, std::string path, Descriptor source,
              size_t bufferSize = kBufferSize);

  // The next `length` bytes of the upload. While they equal the file the
  // answer is kContinued until the buffer's worth has matched, kLinked from
  // then on; after a difference (logged as "<path> does not match") the
  // session stores the upload and the answer is kContinued. Throws
  // "unexpected end of inStream" and the session's errors; on a session
  // error the rest of the piece is read and dropped first.
  Answer putFileContinue(InputStream& in, int64_t length);
  // The end of the upload: a file that equals it and ends with it is
  // linked (Session::linkDescriptor); a longer file means the upload is
  // stored after all. The stored file gets mode and time (a negative mode
  // none). Throws the session's errors.
  void putFileEnd(int mode, time_t time);

  // The upload goes to the session's own file (a difference was found).
  bool storing() const { return storing_; }

 private:
  // How many of the `count` bytes equal the file's from `offset` on.
  size_t matchingBytes(const char* bytes, size_t count, int64_t offset);
  // Reads up to `count` bytes of the stream (all of them unless it ends);
  // throws "unexpected end of inStream" when it gives none.
  static size_t readPiece(InputStream& in, char* to, size_t count);
  // Starts the session's file with the first `matched` bytes of the
  // upload (equal to the file's: from the buffer while it holds them, else
  // from the file), then the `tailLength` bytes that followed them, and
  // leaves the source behind.
  void fallBack(int64_t matched, const char* tail, size_t tailLength);
  void release();

  Session& session_;
  const std::string name_;
  const std::string path_;
  Descriptor source_;
  // The first bytes of the upload, up to the buffer's size.
  std::vector<char> buffer_;
  std::vector<char> piece_;      // a piece of the stream after the buffer's worth
  std::vector<char> fileBytes_;  // the file's bytes being compared
  int64_t matched_ = 0;          // bytes of the upload equal to the file
  bool storing_ = false;
};

}  // namespace tav
