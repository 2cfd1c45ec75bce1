#include "engine/readback/verification.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/jobs/history_lines.h"
#include "engine/media/medium_inspection.h"
#include "engine/private_directory.h"
#include "engine/tool_lines.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/process_scan.h"

extern char** environ;

namespace tav {

namespace {

constexpr int kReadcdTimeoutSeconds = 120;
// How often a running verifier looks whether the client cancelled.
constexpr int kCancelPollSeconds = 1;

int cdSpeed(const Reservation& reservation) { return reservation.writer().speed(DriveMedium::kCd); }

// The server's environment, and for a disc without Rock Ridge and Joliet
// names the mkisofs words that decided its ISO 9660 names: the configured
// ones and the server's own long-name option.
std::vector<std::string> verifierEnvironment(const EngineSettings& settings) {
  static constexpr std::string_view kVariable = "TAVverifyMkisofsArgs=";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kVariable)) environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kVariable) + settings.burn.mkisofs.mkisofsArgs + " -full-iso9660-filenames");
  return environment;
}

}  // namespace

void run_readcd(Reservation& reservation) {
  if (!reservation.engine().settings().readcdProbe) return;
  Log::instance().log(kLogConnection, "Server::run_readcd");
  // Not a fixed /tmp name: another local user could have put a link there.
  PrivateDirectory dir("TAVserver-readcd");
  std::unique_ptr<Process> readcd =
      startTool(reservation, reservation.engine().settings().readcdPath,
                {"dev=" + reservation.writer().deviceArgument, "speed=" + std::to_string(cdSpeed(reservation)),
                 "sectors=0-1", "f=" + dir.path() + "/CD-S0"});
  readToolLines(*readcd, "readcd", kReadcdTimeoutSeconds, [](std::string_view) {});
  if (readcd->getResult() != 0) throw Exception("readcd failed");
}

void verify(Reservation& reservation, const std::string& firstTrack, bool& reloadBeforeVerify) {
  Log& log = Log::instance();
  JobClient& client = reservation.client();
  log.log(kLogCommand, "Server::verify()");
  reservation.entry().state = kWriterVerifying;
  client.notifyText("HINT", "verifying");
  if (reloadBeforeVerify) {
    eject(reservation);
    load(reservation);
  } else {
    reloadBeforeVerify = true;  // growisofs has just reloaded the tray itself
  }
  run_readcd(reservation);

  std::unique_ptr<Process> verifier =
      startTool(reservation, reservation.engine().settings().verifyPath,
                {"maxSpeed=" + std::to_string(cdSpeed(reservation)), firstTrack, reservation.writer().rawDevice},
                false, verifierEnvironment(reservation.engine().settings()));
  long long written = static_cast<long long>(writtenBytes(reservation.entry().medium) / 1024);
  int errors = 0;
  bool cancelled = false;
  std::string complaint;
  for (;;) {
    std::optional<std::string_view> line;
    bool quiet = false;
    try {
      line = verifier->readLine(kCancelPollSeconds);
    } catch (const Exception& e) {
      if (e.message() != "timeout") throw;
      quiet = true;
    }
    if (!cancelled && client.commandCancelled()) {
      log.log(kLogToolOutput, "cancelling TAVverify...");
      verifier->cancel();
      cancelled = true;
    }
    if (quiet) continue;
    if (!line) break;
    if (line->empty()) continue;
    client.notifyText("TAVverify", *line);
    ScannedValues progress = scanLine(*line, "%d MB, %d");
    if (progress.count == 2) {
      // Nothing is known about the size when nothing was counted as written.
      if (written > 0) {
        // The tree may hold more than this session wrote (earlier sessions).
        long long percent = std::min(100LL, static_cast<long long>(progress.value[0]) * 1024 * 100 / written);
        client.notifyText("HINT", formatText(64, "percentDone %lld", percent));
      }
    } else if (line->starts_with("error:")) {
      ++errors;
      log.log(kLogConnection, std::string(*line));
    } else {
      complaint = *line;
    }
  }
  int result = verifier->getResult();
  if (errors > 0) throw Exception(std::to_string(errors) + " verify errors");
  if (cancelled) throw Exception("verify cancelled");
  // A verifier that failed has verified nothing.
  if (result != 0) throw Exception(complaint.empty() ? "TAVverify failed (" + std::to_string(result) + ")" : complaint);
}

}  // namespace tav
