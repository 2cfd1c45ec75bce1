// What an administrator does from the web besides the configuration form:
// cancel a job that waits (from the status page) and put a writer that was
// taken out of service back into it (from the editor's writers page). Both
// ask for the editor's password, with the editor's lock against guessing.
// Run on the connection's thread.
#pragma once

#include <string>

namespace tav {

class HTTPServer;

enum class PasswordCheck { kAccepted, kWrong, kLocked };

// The typed password against the stored one; a wrong one counts towards
// the peer's lock, a right one clears it. Logs refusals.
PasswordCheck checkEditorPassword(HTTPServer& server, const std::string& typed);

// The value of `key` in a decoded form ("key=value" lines); "" when absent.
std::string formValue(const std::string& form, const std::string& key);

// POST /jobs/cancel with "job" and "password": 200 when the cancel goes to
// the job, 403 for a wrong password (or a locked peer), 404 for no such
// running job, 409 for a job that is being written.
void postJobCancel(HTTPServer& server);
// POST /config/writers/service with "writer" (from 1) and "password".
void postWriterService(HTTPServer& server);

}  // namespace tav
