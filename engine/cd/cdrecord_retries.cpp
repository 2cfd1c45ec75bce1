/*
 * Repeats a CD write until it succeeds or its error is passed on. Each failure's message and run
 * number go to a decision function, which alone bounds the otherwise endless loop.
 */
#include "engine/cd/cdrecord_retries.h"

#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr int kReloadAttempts = 2;  // the third calibration error is final

}  // namespace

CdrecordRetry retryAfter(std::string_view message, int attempt) {
  if (message.find("power calibration area error") != std::string_view::npos) {
    return attempt <= kReloadAttempts ? CdrecordRetry::kReloadMedium : CdrecordRetry::kPassOn;
  }
  // Counts runs of either kind, so this message after a reload is passed on.
  if (message == "restartWithoutMulti" && attempt == 1) return CdrecordRetry::kCloseDisc;
  return CdrecordRetry::kPassOn;
}

void writeWithRetries(bool closeCD, const CdrecordRetryActions& actions) {
  for (int attempt = 1;; ++attempt) {
    try {
      actions.write(closeCD);
      return;
    } catch (const Exception& e) {
      CdrecordRetry retry = retryAfter(e.message(), attempt);
      if (retry == CdrecordRetry::kPassOn) throw;
      if (retry == CdrecordRetry::kReloadMedium) {
        try {
          actions.eject();
        } catch (const Exception&) {
          // The load below tells whether the medium is back.
        }
        actions.load();
      } else {
        // Stays set for later runs: a calibration error in the closing write is followed by
        // another closing write.
        closeCD = true;
      }
      Log::instance().logf(kLogCommand, "Server::run_cdrecord() retry %d", attempt);
    }
  }
}

}  // namespace tav
