// BurnRequest is what a session job (burnSession, createImage) knows of
// its connection and session besides the JobClient: the session's tracks,
// who owns them, the times the history measures from, and where the
// history's mail and in-memory row go (the status pages' History). Made by the command on the
// connection's thread for the job's duration; the workers only read it.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tav {

class History;
class MailSender;

struct BurnRequest {
  // The session's tracks in order: a data directory, or files (WAV tracks
  // of an audio CD, other files written as data).
  std::vector<std::string> tracks;
  std::string ownerId;
  time_t sessionTime = 0;  // the connection's last newSession/openSession
  time_t jobStart = 0;
  MailSender* mailer = nullptr;    // none: no error mail
  History* history = nullptr;      // none: no in-memory row
};

}  // namespace tav
