#include "engine/jobs/job_options.h"

namespace tav {

JobOptions::JobOptions() { reset(); }

void JobOptions::reset() {
  // Level 1 clients expect a closed Joliet/Rock Ridge disc; later clients
  // ask for each of these explicitly.
  bool classic = protocol == 1;
  acceptKey.clear();
  blankTOC = false;
  bootImage.clear();
  burnOffline = false;
  closeCD = classic;
  copies = 1;
  DAO = false;
  DVDVideo = false;
  format = false;
  HFS = false;
  hideContents = false;
  Joliet = classic;
  laserOff = false;
  medium.clear();
  overburn = false;
  rejectEmptyCD = false;
  rejectWithoutUserID = false;
  RockRidge = classic;
  speed = 0;
  verify = false;
  volumeID.clear();
  writeProtection.clear();
  writer.clear();
  projectFrom = projectTo = projectLabel = projectContents = "-";
}

}  // namespace tav
