/*
 * Computes MD5 digests for a file or a directory tree and sends them to the client line by line.
 * listTree descends depth first, extending the source path and the shown name in step, and hands
 * whatever is no directory to listFile. That reads the file in blocks, reports progress while it
 * feeds the digest, and sends the digest last. The first failure throws and ends the whole
 * listing, after the lines already sent.
 */
#include "protocol/md5_listing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "foundation/exception.h"
#include "log/log.h"
#include "protocol/command_line.h"
#include "protocol/server.h"
#include "store/paths.h"

namespace tav {

namespace {

constexpr size_t kBlockSize = 65536;
// Sixteen full blocks of 65536 bytes make one progress step.
constexpr int64_t kProgressBytes = 1024 * 1024;
constexpr int kNotLogged = 10;
// A tree of links that lead back up would never end.
constexpr int kMaxDepth = 64;

// Lets unique_ptr free the context on every way out of listFile, exceptions included.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The high half of each byte comes first, so 0xAF gives "af"; the 16 bytes of an MD5 digest give
// 32 characters.
std::string hex(const unsigned char* bytes, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// "//docs/a" becomes "docs/a"; a name of slashes alone becomes empty.
std::string withoutLeadingSlashes(const std::string& name) {
  size_t start = name.find_first_not_of('/');
  return start == std::string::npos ? std::string() : name.substr(start);
}

void listFile(Server& server, const std::string& source, const std::string& shownName) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (fd < 0 || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    if (fd >= 0) ::close(fd);
    throw Exception::format("Cannot read %s on the server", source.c_str());
  }
  std::vector<char> block(kBlockSize);
  int64_t sinceProgress = 0;
  ssize_t n;
  while ((n = ::read(fd, block.data(), block.size())) > 0) {
    EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(n));
    sinceProgress += n;
    while (sinceProgress >= kProgressBytes) {
      server.numbered(711, "1024 KB", kNotLogged);
      sinceProgress -= kProgressBytes;
    }
  }
  ::close(fd);
  if (n < 0) throw Exception::format("Cannot read %s on the server", source.c_str());
  // The rest, rounded down to whole KB: a file of 2621440 bytes gives "1024 KB" twice and then
  // "512 KB". An empty file or an exact multiple of 1 MB still gets a "0 KB" line.
  server.numbered(711, std::to_string(sinceProgress / 1024) + " KB", kNotLogged);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string name = withoutLeadingSlashes(shownName);
  std::string sum = hex(digest, length);
  server.numbered(710, sum + "  " + encodeName(name), kNotLogged);
  // The log gets the plain name, while the client's line carries the encoded one.
  Log::instance().log(kLogToolOutput, "710 " + sum + "  " + name);
}

void listTree(Server& server, const std::string& source, const std::string& shownName, int depth) {
  struct stat st;
  // A path that stat cannot examine goes to listFile as well, where the failing open produces the
  // error text.
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    listFile(server, source, shownName);
    return;
  }
  // The names are read first, so that no directory stays open while the
  // files below it are read.
  std::optional<std::vector<std::string>> names =
      depth < kMaxDepth ? directoryEntries(source) : std::nullopt;
  if (!names) throw Exception::format("Cannot read the directory %s on the server", source.c_str());
  for (const std::string& name : *names) listTree(server, source + "/" + name, shownName + "/" + name, depth + 1);
}

}  // namespace

void sendMD5Listing(Server& server, const std::string& source, const std::string& shownName) {
  listTree(server, source, shownName, 0);
}

}  // namespace tav
