/*
 * Answers remote-SCSI requests read from one descriptor with replies written to another. serve()
 * reads a line, dispatches on its first letter and leaves the request's further lines to that
 * case, which must consume exactly those lines or the stream falls out of step. Input passes
 * through buffer_, which may already hold later lines or command data. The 'O' and 'T' requests
 * set selected_, and serveScsi() sends commands to it.
 */
#include "sim/rscsi_server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/exception.h"

namespace tav::sim {

namespace {

// wodim asks for at most this much per command; more would only be split.
constexpr size_t kTransferLimit = 64512;

// An array rather than a pointer, so that sizeof counts the closing NUL: 11 bytes for 10
// characters.
const char kVersionText[] = "tavsim-1.0";

}  // namespace

// Serves from buffer_ before reading more: "S8\n1\n" yields "S8" and leaves "1\n" for the next
// call. A last line without a newline is not delivered; the result is then false.
bool RemoteScsiServer::readLine(std::string& line) {
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    char chunk[65536];
    ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Must look in buffer_ first, since readLine() may have read these bytes together with the lines
// before them. A count of 0 succeeds without reading, and `into` is left alone on failure.
bool RemoteScsiServer::readBytes(size_t count, Bytes& into) {
  while (buffer_.size() < count) {
    char chunk[65536];
    ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  into.assign(buffer_.begin(), buffer_.begin() + static_cast<long>(count));
  buffer_.erase(0, count);
  return true;
}

long RemoteScsiServer::readNumberLine() {
  std::string line;
  if (!readLine(line)) throw Exception("remote SCSI: input ended inside a request");
  return std::strtol(line.c_str(), nullptr, 10);
}

void RemoteScsiServer::send(const std::string& text) {
  sendBytes(Bytes(text.begin(), text.end()));
}

// One write may take only part of a long reply, so the loop goes on from `done` until all is sent.
void RemoteScsiServer::sendBytes(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(out_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception::format("remote SCSI: cannot send reply: %s", std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

// The numbers arrive in a fixed order, followed by the raw CDB and then any data-out bytes.
void RemoteScsiServer::serveScsi(const std::string& sizeText) {
  size_t size = static_cast<size_t>(std::strtol(sizeText.c_str(), nullptr, 10));
  long flags = readNumberLine();
  size_t cdbLength = static_cast<size_t>(readNumberLine());
  readNumberLine();  // sense length: always 18 fixed-format bytes
  readNumberLine();  // time-out: wodim does not enforce it either
  Bytes cdb, dataOut;
  // With bit 0 set, `size` is what the tool will accept; with it clear, `size` bytes follow the
  // CDB.
  bool dataIn = (flags & 1) != 0;
  if (!readBytes(cdbLength, cdb) || (!dataIn && size > 0 && !readBytes(size, dataOut))) {
    throw Exception("remote SCSI: input ended inside a command");
  }
  // The request has been read completely by now, so refusing it with sense data keeps the stream
  // in step.
  if (selected_ == nullptr || cdb.empty()) {
    // The 2 is the CHECK CONDITION status and 18 announces the sense bytes sent next.
    send("A0\n0\n5\n2\n18\n");
    sendBytes(senseBytes(sense::kInvalidCommand));
    return;
  }
  ScsiResult result = selected_->execute(cdb, dataOut, dataIn ? size : 0);
  if (!result.good) {
    send("A0\n0\n5\n2\n18\n");
    sendBytes(senseBytes(result.sense));
    return;
  }
  // A data-out command must report every byte as moved, or the tool sends
  // the same command again for ever.
  size_t count = dataIn ? std::min(result.data.size(), size) : size;
  send("A" + std::to_string(count) + "\n0\n0\n0\n0\n");
  if (dataIn) {
    // The bytes sent must match the announced count: a 34-byte answer to an 8-byte request is cut
    // to 8.
    result.data.resize(count);
    sendBytes(result.data);
  }
}

void RemoteScsiServer::serve() {
  std::string line;
  while (readLine(line)) {
    if (line.empty()) continue;
    char request = line[0];
    std::string argument = line.substr(1);
    switch (request) {
      case 'O': {
        int error = 0;
        auto address = host_.open(argument, error);
        // A failed open returns before selected_ is touched, so an earlier selection stays in
        // force.
        if (!address) {
          std::string text = std::strerror(error);
          send("E" + std::to_string(error) + "\n" + text + "\n0\n");
          break;
        }
        selected_ = host_.select(*address);
        send("A0\n" + std::to_string(address->bus) + "\n0\n" + std::to_string(address->target) + "\n" +
             std::to_string(address->lun) + "\n");
        break;
      }
      case 'T': {
        ScsiAddress address;
        address.bus = std::atoi(argument.c_str());
        readNumberLine();  // channel
        address.target = static_cast<int>(readNumberLine());
        address.lun = static_cast<int>(readNumberLine());
        ScsiTarget* target = host_.select(address);
        // A missing target likewise leaves the earlier selection in place.
        if (target != nullptr) selected_ = target;
        send(target != nullptr ? "A3\n" : "A-1\n");
        break;
      }
      case 'V': {
        std::string text(kVersionText, sizeof kVersionText);  // with its NUL, as the tools expect
        send("A" + std::to_string(text.size()) + "\n" + text);
        break;
      }
      case 'D':
        // A tool that asks for 262144 is told 64512; a smaller wish is granted as it stands.
        maxTransfer_ = std::min<size_t>(static_cast<size_t>(std::atol(argument.c_str())), kTransferLimit);
        send("A" + std::to_string(maxTransfer_) + "\n");
        break;
      case 'M':
        send("A" + argument + "\n");
        break;
      case 'B': {
        int bus = std::atoi(argument.c_str());
        readNumberLine();  // channel
        send(host_.busExists(bus) ? "A1\n" : "A0\n");
        break;
      }
      case 'I':
        send("A-1\n");
        break;
      case 'S':
        serveScsi(argument);
        break;
      default:
        send("A0\n");
        break;
    }
  }
}

}  // namespace tav::sim
