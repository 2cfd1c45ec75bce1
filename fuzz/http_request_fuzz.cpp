// The web's parsers of outside input: the HTTP request read from a pipe as
// a connection delivers it, the form body decoding, and the template
// translation over a dictionary made of the same bytes. Checked: no crash,
// an accepted request has a method and at most 20 languages sorted by
// quality, the decoded form is never longer than the body, and the
// translation of a text whose dictionary is the text itself ends.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "fuzz/fuzz_support.h"
#include "web/http_request.h"
#include "web/http_server.h"
#include "web/page_text.h"

namespace {

using tav::fuzz::require;

constexpr size_t kMaxInput = 60000;

tav::HTTPRequest parse(std::string_view bytes, bool& accepted) {
  int fds[2];
  require(::pipe2(fds, O_CLOEXEC) == 0, "pipe2 works");
  while (!bytes.empty()) {
    ssize_t n = ::write(fds[1], bytes.data(), bytes.size());
    require(n > 0, "the pipe takes the request");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fds[1]);
  tav::HTTPRequest request;
  accepted = false;
  {
    tav::MarkInputStream in(fds[0]);
    try {
      request = tav::HTTPRequest::read(in);
      accepted = true;
    } catch (const tav::Exception&) {
      // A refused request: the connection ends unanswered.
    }
  }
  ::close(fds[0]);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = tav::fuzz::asText(data, size).substr(0, kMaxInput);
  bool accepted = false;
  tav::HTTPRequest request = parse(input, accepted);
  if (accepted) {
    require(!request.method.empty(), "an accepted request has a method");
    const auto& entries = request.acceptLanguage.entries();
    require(entries.size() <= tav::AcceptLanguage::kMaxEntries, "at most 20 languages");
    for (size_t i = 1; i < entries.size(); ++i)
      require(entries[i - 1].quality >= entries[i].quality, "languages are sorted by quality");
  }

  std::string form = tav::decodeForm(input);
  require(form.size() <= input.size(), "decoding never makes a form longer");

  std::string page(input);
  tav::translate(page, {std::string(input)});
  return 0;
}
