// Where tav finds a password: the file named with --password-file (its
// first line), the environment, or a prompt on the terminal with the echo
// off. Main thread.
#pragma once

#include <string>

namespace tav::client {

// The password of `user`. Throws Exception "cannot read %s: %s" for the
// file and "no password for %s: set TAV_PASSWORD, give --password-file or
// run on a terminal" when there is no way to ask.
std::string password(const std::string& user, const std::string& file);

// Asks on /dev/tty with the echo off; throws the "no password" error above
// when there is no terminal.
std::string promptHidden(const std::string& prompt, const std::string& user);

}  // namespace tav::client
