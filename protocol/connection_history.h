// The records a command connection leaves in the log directory: the
// "connects" line of every ended connection, and the dump of a command line
// the dispatcher did not know ("lineStr/pid<pid>.<n>"). Process-wide; each
// operation serialises itself and may be called from any thread.
#pragma once

#include <ctime>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// The "connects" line: `endText` (dateTime of the end), the owner left
// aligned in 20 characters, the duration as hh:mm:ss, a blank and the
// transferred bytes right aligned in 10. A file that cannot be opened is
// skipped. Never throws.
void recordConnection(const std::string& logDir, const std::string& endText, time_t seconds,
                      std::string_view ownerId, uint64_t transferred);

// A field as a history file takes it: every control byte (below 32, and
// 127) becomes "_", so that no value can end its line or forge another.
std::string connectsField(std::string_view text);

// The text recordConnection appends (tests and the status pages read it);
// its text fields pass through connectsField.
std::string connectionLine(const std::string& endText, time_t seconds, std::string_view ownerId,
                           uint64_t transferred);

// Writes the connection's 1024-byte line buffer to
// logDir/lineStr/pid%04d.%03d (process id, next value of a process-wide
// counter from 1), creating the directory, and keeps only the newest 1000
// dumps there (by modification time), older ones removed. Failures are
// logged at level 3.
void saveLineStr(const std::string& logDir, const char (&lineBuffer)[1024]);

}  // namespace tav
