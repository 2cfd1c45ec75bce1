// The "HINT" lines of the greeting: what the server offers and its limits,
// in the order the client reads them.
#include "config/config.h"
#include "engine/dvd/dvd_media.h"
#include "protocol/server.h"
#include "protocol/server_pro.h"
#include "protocol/services.h"

namespace tav {

void Server::sendClientDefaults() {
  const Config& config = this->config();
  struct Switch {
    const char* key;
    const char* hint;
  };
  // Key and hint are separate because the client's word can differ from the configuration's, as
  // with "MP3decoding" and "mp3" further down.
  for (const Switch& s : {Switch{"anonymousUse", "anonymousUse"}, Switch{"askForProjectInfo", "askForProjectInfo"},
                          Switch{"audioCDSupport", "audioCDSupport"}, Switch{"cdrdao", "cdrdao"}}) {
    if (config.getActiveBoolean(s.key)) notifyText("HINT", s.hint);
  }
  // Needs both the configuration's switch and the copy flag of the services; either one alone
  // sends nothing.
  if (config.getActiveBoolean("copySupport") && services().copyFlag()) notifyText("HINT", "copySupport");
  notify("HINT", "defaultSpeed %d %d %d", config.getActiveInt("defaultSpeed"), config.getActiveInt("defaultSpeedAudio"),
         config.getActiveInt("defaultSpeedCD-RW"));
  int md5 = config.getActiveInt("feature.calculateMD5");
  // The value 2 is passed over in silence; 0, for example, is sent as "md5=0".
  if (md5 != 2) notify("HINT", "md5=%d", md5);
  if (config.getActiveBoolean("PAM")) notifyText("HINT", "managedAccounts");
  // A limit of one copy is not announced.
  if (config.maxCopies() > 1) notify("HINT", "maxCopies %d", config.maxCopies());
  notify("HINT", "maxSpeed %d", config.maxWriterSpeed());
  notify("HINT", "maxMBTransferPerProject %d", config.maxMBytesPerSession());
  for (const Switch& s : {Switch{"MP3decoding", "mp3"}, Switch{"oggDecoding", "ogg"},
                          Switch{"overburnSupport", "overburnSupport"}}) {
    if (config.getActiveBoolean(s.key)) notifyText("HINT", s.hint);
  }
  int verify = config.getActiveInt("verify");
  // Zero and negative values send no line.
  if (verify >= 1) notify("HINT", "verify=%d", verify);
}

void ServerPro::sendClientDefaults() {
  // The base hints go first, which keeps their order and puts the additional ones behind them.
  Server::sendClientDefaults();
  const Config& config = this->config();
  if (config.getActiveBoolean("DVDSupport")) {
    std::string media = getSupportedMedia(config.writers());
    // An empty media text would make a bare HINT line, so it is left out.
    if (!media.empty()) notifyText("HINT", media);
  }
  // Here key and hint are the same word. "managedAccounts" has its own key, apart from "PAM", for
  // which the base sends the same hint.
  for (const char* key : {"managedAccounts", "saveImageAs", "writeProtection"}) {
    if (config.getActiveBoolean(key)) notifyText("HINT", key);
  }
}

}  // namespace tav
