// BurnSettings is what a CD burn takes from the configuration beyond the
// engine's common settings: the image and writing tool settings, the
// tools' paths, the transfer limit of createImage, the copies limit and
// the history's choices. A plain value made in one place with the engine
// settings after every reload (burnSettings in protocol/services.cpp);
// constant while jobs read it.
#pragma once

#include <string>

#include "engine/cd/cdrecord_args.h"
#include "engine/image/mkisofs_args.h"

namespace tav {

struct BurnSettings {
  MkisofsSettings mkisofs;
  CdrecordSettings cdrecord;
  std::string mkisofsPath;       // toolPath("mkisofs")
  std::string setSchedulerPath;  // asked when the system refuses real-time scheduling
  int transferLimitMB = 5000;    // createImage sends at most this many MB of sectors
  int maxCopies = 10;
  std::string eMailOnError;      // the recipient of error mails; empty: none
  bool askForProjectInfo = false;  // the project texts end each "sessions" line
  std::string serverIdentity;    // "TAVserver Pro <version>", the image's preparer
};

}  // namespace tav
