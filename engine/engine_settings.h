// EngineSettings is what the writing engine takes from the configuration:
// the tool paths and arguments it runs, the waits, the choices about
// ejecting and cleaning up, and the detected writers. A plain value made in
// one place after every reload (engineSettings in protocol/services.cpp);
// the engine never reads the configuration itself.
#pragma once

#include <string>
#include <vector>

#include "config/writer_record.h"
#include "engine/burn_settings.h"

namespace tav {

inline constexpr int kMediumRereadSeconds = 120;

struct EngineSettings {
  std::vector<WriterRecord> writers;  // the writer list, in writer order
  std::string cdrecordPath;           // toolPath("cdrecord")
  std::string rootGatePath;           // the privileged helper
  std::string logDir;                 // the child logs live below it
  bool simulation = false;
  int uid = 0;                        // the server's user (device preparation)
  int waitForCDMinutes = 10;          // what the user is told
  // How long a reservation waits for a medium: waitForCD minutes, unless a
  // test has shortened it.
  int waitForCDSeconds = 600;
  // A medium that stays in the drive this long without being accepted or
  // refused (every reading of it fails) ends the wait for a medium.
  int mediumRereadSeconds = kMediumRereadSeconds;
  std::string waitForCDFile;
  bool ejectOnReservation = true;
  bool ejectOnDone = true;
  bool removeSessions = false;
  bool imageOnTheFly = true;
  bool showUsers = true;
  // Failed discs in a row after which a writer is out of service (0: never).
  int maxFailedDiscs = 3;
  int defaultSpeed = 8;
  // gracetime=N goes on the command line only when the configured value
  // differs from the built-in default.
  bool gracetimeConfigured = false;
  int gracetime = 9;

  // DVD media, verification, reading back and medium ownership.
  bool DVDSupport = false;
  std::string growisofsPath;          // toolPath("growisofs")
  std::string formatPath;             // toolPath("dvd+rw-format")
  // toolPath("dvd+rw-mediainfo"); in simulation its stand-in, or "" when
  // there is none (the job's medium then counts as the inserted one).
  std::string mediainfoPath;
  std::string verifyPath;             // toolPath("verify"): TAVverify or its simulation variant
  std::string readcdPath;             // toolPath("readcd")
  // Whether verification first reads two sectors with readcd: always on
  // real drives; in simulation only when readcdPath is the simulated
  // machine's own reader.
  bool readcdProbe = true;
  bool writeProtection = false;       // media are checked for their owner's key

  // Disc copies: cdrdao copies when `cdrdao` is set, cdrecord otherwise.
  bool cdrdao = false;
  std::string cdrdaoPath;             // toolPath("cdrdao")
  std::string cdrdaoArgs;             // its driver words

  // What the CD burn jobs need besides.
  BurnSettings burn;
};

}  // namespace tav
