// Helpers of the web tests: the shipped web root installed into a test
// root, one HTTP exchange with the daemon, and the pieces of an answer.
// Used on the test's thread.
#pragma once

#include <string>
#include <string_view>

#include "tests/e2e/harness.h"

namespace tav::e2e {

// Copies the project's web root (web/root of the source tree) into the
// root's web directory.
void installWebRoot(const TestRoot& root);

// Sends the bytes as one request and reads the answer to the end of the
// connection.
std::string fetch(int port, std::string_view request, int millis = 10000);
// "GET <uri> HTTP/1.0" with a Host header and the extra header lines.
std::string get(int port, std::string_view uri, std::string_view headers = {});
// A form POST to the uri with the body.
std::string postForm(int port, std::string_view uri, std::string_view body);

// The status line, the header block and the body of an answer.
std::string statusLine(const std::string& answer);
std::string headerValue(const std::string& answer, std::string_view name);
std::string body(const std::string& answer);

}  // namespace tav::e2e
