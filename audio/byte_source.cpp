/*
 * Builds little-endian integers from single bytes, supplied by a file or by memory. The integer
 * readers go through the virtual read(), so they advance the same position as direct reads.
 */
#include "audio/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/exception.h"

namespace tav {

namespace {

constexpr size_t kFileBufferSize = 65536;

}  // namespace

int32_t ByteSource::readInt32LE() {
  // Unsigned, so the last byte can reach the top bit: 01 02 00 00 gives 513, FF FF FF FF gives -1.
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int byte = read();
    if (byte < 0) throw Exception("Unexpected end of input stream");
    value |= static_cast<uint32_t>(byte) << shift;
  }
  return static_cast<int32_t>(value);
}

bool ByteSource::readInt64LE(int64_t& value) {
  uint64_t bits = 0;
  for (int shift = 0; shift < 64; shift += 8) {
    int byte = read();
    // Bytes already read stay consumed; value is untouched.
    if (byte < 0) return false;
    bits |= static_cast<uint64_t>(byte) << shift;
  }
  value = static_cast<int64_t>(bits);
  return true;
}

FileByteSource::FileByteSource(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(kFileBufferSize) {
  if (fd_ < 0) throw Exception("Cannot open " + path);
}

FileByteSource::~FileByteSource() { ::close(fd_); }

int FileByteSource::read() {
  if (position_ == end_) {
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    // A read error looks like the end; the buffer stays empty, so another call asks the kernel
    // again.
    if (n <= 0) return -1;
    position_ = 0;
    end_ = static_cast<size_t>(n);
  }
  return buffer_[position_++];
}

int64_t FileByteSource::size() {
  struct stat info;
  return ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

bool FileByteSource::seek(int64_t offset) {
  if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  // Drops the buffered bytes, which belong to the old offset; a failed seek keeps them.
  position_ = end_ = 0;
  return true;
}

int BufferByteSource::read() {
  if (position_ >= bytes_.size()) return -1;
  return static_cast<unsigned char>(bytes_[position_++]);
}

bool BufferByteSource::seek(int64_t offset) {
  if (offset < 0) return false;
  // An offset past the end is accepted, and read() then returns -1.
  position_ = static_cast<size_t>(offset);
  return true;
}

}  // namespace tav
