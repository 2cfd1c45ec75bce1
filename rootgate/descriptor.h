// A file descriptor that closes itself: the helpers open nodes, /proc
// entries and pidfds and must close them on every path. Not shared.
#pragma once

#include <unistd.h>

namespace tav {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace tav
