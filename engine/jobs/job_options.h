// JobOptions is the record of one command connection's job options: what
// the client asked for before it starts a job, read by the writing engine.
// Most options have one value after construction and another after a reset
// (resetOptions, newSession, openSession): a reset at a protocol level
// above 1 switches closeCD, Joliet and RockRidge off, while construction
// always happens at level 1.
// A plain value owned by its connection's handler; the connection's own
// thread changes it, job workers read it while the job runs.
#pragma once

#include <string>

namespace tav {

struct JobOptions {
  // The values at construction (protocol level 1).
  JobOptions();

  // Back to the reset values for the current protocol level; `protocol`
  // and `useInfoFiles` are kept.
  void reset();

  int protocol = 1;
  std::string acceptKey;
  bool blankTOC = false;
  std::string bootImage;
  bool burnOffline = false;
  bool useInfoFiles = false;
  bool closeCD = true;
  int copies = 1;
  bool DAO = false;
  bool DVDVideo = false;
  bool format = false;
  bool HFS = false;
  bool hideContents = false;
  bool Joliet = true;
  bool laserOff = false;
  std::string medium;
  bool overburn = false;
  bool rejectEmptyCD = false;
  bool rejectWithoutUserID = false;
  bool RockRidge = true;
  int speed = 0;  // 0: no request
  bool verify = false;
  std::string volumeID;
  std::string writeProtection;
  std::string writer;
  std::string projectFrom = "-";
  std::string projectTo = "-";
  std::string projectLabel = "-";
  std::string projectContents = "-";
};

}  // namespace tav
