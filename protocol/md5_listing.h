// The MD5 listing that linkFile sends with its "md5" option: for every
// file below a source path on the server, the numbered lines 711 (KB read
// so far) and 710 (the digest and the file's name as the session shows
// it). Runs on the connection's own thread, which holds no writer, so the
// lines go out untagged.
#pragma once

#include <string>

namespace tav {

class Server;

// Lists `source` (a file or a directory tree) under the name `shownName`.
// Throws "Cannot read the directory %s on the server" and "Cannot read %s
// on the server" with the source path, and what Server::numbered throws.
void sendMD5Listing(Server& server, const std::string& source, const std::string& shownName);

}  // namespace tav
