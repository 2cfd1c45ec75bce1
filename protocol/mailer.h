// Mail from the daemon: the system's mail program, found on the daemon's
// PATH (so administrators and tests can supply their own), run directly
// with an argument vector, never through a shell. Any thread; each call
// runs its own child and waits for it.
#pragma once

#include <string_view>

#include "engine/jobs/history_lines.h"

namespace tav {

// Runs "mail -s <subject> <address>" with `text` on its standard input.
// True when the program ran and ended with status 0. The child gets the
// daemon's environment and no descriptor but its three standard ones; its
// output is discarded.
bool sendMail(std::string_view subject, std::string_view address, std::string_view text);

// The engine's error mails through sendMail.
class MailProgram : public MailSender {
 public:
  bool send(const ErrorMail& mail) override { return sendMail(mail.subject, mail.recipient, mail.body); }
};

}  // namespace tav
