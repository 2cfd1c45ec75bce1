// CommandStream is what a command connection reads from: first the bytes
// the protocol selection had already read from the connection (the rest of
// a "TAVP" request), then the connection's own input stream. It is that
// stream's only reader: a plain socket's descriptor is read directly into
// this stream's larger buffer (uploads arrive in large reads), a stream
// that does more (TLS) through its own reads. Upload bytes are read past
// the buffer, straight into the session's chunk (UploadSource).
// Owned by the connection's handler; read only by the connection's thread.
#pragma once

#include <string_view>

#include "foundation/input_stream.h"
#include "store/upload_source.h"

namespace tav {

class CommandStream : public InputStream, public UploadSource {
 public:
  CommandStream(InputStream& connection, std::string_view readAhead);

  // True when a byte can be read without waiting (buffered here or in the
  // connection's stream, or the descriptor is readable or closed).
  bool readable() { return waitReadable(0); }
  // The same, waiting up to `millis` for the descriptor (an interrupted
  // wait goes on with the time left).
  bool waitReadable(int millis);
  // This stream's bytes and those the connection's stream holds.
  size_t pending() const override;
  // What is buffered first; then one read of the descriptor (or of the
  // connection's stream) into `to`.
  long readInto(char* to, size_t length) override;

 protected:
  long fill() override;

 private:
  InputStream& connection_;
  const bool direct_;
};

}  // namespace tav
