// HeaderTokenizer over a MarkInputStream fed from a pipe, the way a request
// arrives on a connection. The first two bytes choose a mark limit and a
// number of bytes to read before stepping back to the mark (as the protocol
// selection does); the rest is the request. Checked: stepping back gives the
// same bytes again, and the tokens put together are the request without its
// blanks and control bytes.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "foundation/input_stream.h"
#include "fuzz/fuzz_support.h"

namespace {

using tav::fuzz::require;

// What one run reads; the pipe holds it all, so no second thread is needed.
constexpr size_t kMaxRequest = 60000;

class Pipe {
 public:
  Pipe() { require(::pipe2(fds_, O_CLOEXEC) == 0, "pipe2 works"); }
  ~Pipe() {
    closeWriteEnd();
    ::close(fds_[0]);
  }
  int readEnd() const { return fds_[0]; }
  void writeAndClose(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fds_[1], bytes.data(), bytes.size());
      require(n > 0, "the pipe takes the request");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    closeWriteEnd();
  }

 private:
  void closeWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2];
};

// Reads `count` bytes after a mark, steps back and reads them again.
// Returns how many bytes stay consumed (0 when the mark held).
size_t markAndReset(tav::MarkInputStream& in, size_t limit, size_t count) {
  in.mark(limit);
  std::string first;
  for (int c; first.size() < count && (c = in.read()) >= 0;) first.push_back(static_cast<char>(c));
  size_t back = in.reset();
  require(back == 0 || back == first.size(), "reset steps back over everything read since the mark");
  require(first.size() > limit || back == first.size(), "a mark holds for its limit");
  if (back == 0) return first.size();
  std::string again;
  for (size_t i = 0; i < back; ++i) again.push_back(static_cast<char>(in.read()));
  require(again == first, "the bytes after a reset are the bytes read before it");
  in.reset();
  return 0;
}

std::string withoutSeparators(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') kept.push_back(c);
  }
  return kept;
}

size_t lineEnds(std::string_view text) {
  size_t ends = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++ends;
  }
  return ends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t limit = static_cast<size_t>(data[0]) * 32;
  size_t count = static_cast<size_t>(data[1]) * 33;
  std::string_view request = tav::fuzz::asText(data + 2, size - 2).substr(0, kMaxRequest);

  Pipe pipe;
  pipe.writeAndClose(request);
  tav::MarkInputStream in(pipe.readEnd());
  size_t consumed = markAndReset(in, limit, count);
  std::string_view rest = request.substr(consumed);

  tav::HeaderTokenizer tokenizer(in);
  std::string joined;
  std::string token;
  size_t endsOfLine = 0;
  for (;;) {
    tav::HeaderTokenizer::Kind kind = tokenizer.next(token);
    require(token.size() <= 1024, "a token holds at most 1024 bytes");
    joined += token;
    if (kind == tav::HeaderTokenizer::kEnd) break;
    if (kind == tav::HeaderTokenizer::kEndOfLine) {
      require(token.empty(), "an end of line carries no text");
      ++endsOfLine;
      continue;
    }
    require(kind == tav::HeaderTokenizer::kToken && !token.empty(), "a token has text");
    bool separator = token == ":" || token == ",";
    require(separator || token.find_first_of(":,") == std::string::npos, "separators stand alone");
  }
  require(joined == withoutSeparators(rest), "the tokens are the request without blanks");
  require(endsOfLine == lineEnds(rest), "each CR, LF or CR LF is one end of line");
  require(in.read() == -1, "the tokenizer read the request to its end");
  return 0;
}
