// ByteSource is what the audio header readers read from: a file on the
// server (FileByteSource) or bytes in memory (BufferByteSource), so the same
// reader runs on an exported file, a test buffer or a fuzzer's input.
// A source belongs to the one reader that uses it; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Next byte 0..255, or -1 at the end.
  virtual int read() = 0;
  // The whole size in bytes; 0 when it cannot be examined.
  virtual int64_t size() = 0;
  // Moves to an absolute offset; false (nothing moved) when the offset is
  // negative or the move fails.
  virtual bool seek(int64_t offset) = 0;

  // Four bytes, least significant first. Throws "Unexpected end of input
  // stream" when the source ends before the fourth.
  int32_t readInt32LE();
  // Eight bytes, least significant first; false when the source ends first.
  bool readInt64LE(int64_t& value);
};

class FileByteSource : public ByteSource {
 public:
  // Throws "Cannot open " followed by the path. The file is closed by the
  // destructor, so every path out of a reader closes it.
  explicit FileByteSource(const std::string& path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  int read() override;
  int64_t size() override;
  bool seek(int64_t offset) override;

 private:
  int fd_;
  std::vector<unsigned char> buffer_;
  size_t position_ = 0;
  size_t end_ = 0;
};

// The bytes must outlive the source.
class BufferByteSource : public ByteSource {
 public:
  explicit BufferByteSource(std::string_view bytes) : bytes_(bytes) {}
  // A temporary would be gone before the first read.
  explicit BufferByteSource(std::string&&) = delete;

  int read() override;
  int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
  bool seek(int64_t offset) override;

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

}  // namespace tav
