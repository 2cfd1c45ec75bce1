// The daemon mode when the build has no end-to-end harness (tests off).
#include "bench/audio/daemon_upload.h"

#include "foundation/exception.h"

namespace tav::bench {

struct UploadServer::Parts {};

std::unique_ptr<UploadServer::Parts> UploadServer::makeParts() { return nullptr; }

UploadServer::UploadServer() {
  throw Exception("built without the end-to-end harness (TAV_TESTS off): use --in-process");
}

UploadServer::~UploadServer() = default;

std::string UploadServer::spoolDir() const { return {}; }

double UploadServer::uploadTrack(const std::string&, const std::string&, int64_t&) { return 0; }

double UploadServer::timedUpload(const std::string&, const std::string&, int64_t&) { return 0; }

}  // namespace tav::bench
