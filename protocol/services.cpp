/*
 * Turns the configuration into the accounts, store and engine that connections borrow, and
 * replaces them after a reload. A reload starts at start-up, on a request while nothing is
 * connected, or when the last connection closes, and runs through reloadLocked into rebuildLocked.
 * connectionMutex_ stays held along that path, so no connection opens or closes meanwhile, while
 * objectsMutex_ is taken only briefly to swap pointers. The free functions at namespace level copy
 * configuration values into the plain structs from which the store and the engine are built.
 */
#include "protocol/services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <variant>

#include "config/config.h"
#include "config/config_item.h"
#include "foundation/clock.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "audio/tool_audio_conversion.h"
#include "engine/engine_settings.h"
#include "engine/writer_engine.h"
#include "engine/jobs/interrupted_jobs.h"
#include "engine/queues/writer_table.h"
#include "protocol/accounts.h"
#include "protocol/mailer.h"
#include "protocol/version.h"
#include "store/store.h"

namespace tav {

namespace {
// A configuration error of this priority or higher stops a rebuild; lesser ones let it go on.
constexpr int kBlockingErrorPriority = 100;
}

// Builds only the audio conversion; accounts, store and engine stay null, and their getters throw,
// until a reload has built them. The lambda keeps a reference to config, which must therefore
// outlive this object.
Services::Services(Config& config, Clock& clock)
    : config_(config),
      clock_(clock),
      audio_(std::make_unique<ToolAudioConversion>([&config] {
        AudioSettings settings;
        settings.soxPath = config.getActiveValue("soxPath");
        settings.mpg123Path = config.getActiveValue("mpg123Path");
        settings.mpg123Args = config.getActiveValue("mpg123Args");
        settings.ogg123Path = config.getActiveValue("ogg123Path");
        return settings;
      })) {}

// Defined here because the header only forward-declares AudioConversion, and unique_ptr needs the
// complete type to delete it.
Services::~Services() = default;

void Services::initialise() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  {
    std::lock_guard<std::mutex> objects(objectsMutex_);
    // Dropped before the reload, so that a blocking configuration error leaves these getters
    // throwing instead of handing out objects from before.
    accounts_.reset();
    store_.reset();
  }
  reloadLocked();
  // Comes after the reload because it reads the log folder and the mail choice from the
  // configuration just loaded.
  recordInterruptedJobs();
}

void Services::recordInterruptedJobs() {
  try {
    MailProgram mailer;
    InterruptedSettings settings;
    settings.logDir = config_.getActiveValue("logDir");
    settings.eMailOnError = config_.eMailOnError();
    // The settings only point at the local mailer, so they must not be used beyond this function.
    settings.mailer = &mailer;
    handleInterruptedJobs(settings, WriterTable::instance(), clock_);
  } catch (const Exception& e) {
    Log::instance().log(kLogError, e.message());
  }
}

// The pending mark is a flag and not a count: several requests made while connections are open
// lead to one reload when the count reaches 0.
void Services::requestReload() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (openCount_ > 0) {
    reloadPending_ = true;
    return;
  }
  reloadLocked();
}

bool Services::reloadPending() const {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return reloadPending_;
}

// The configuration must be read first, as the rebuild takes its values from it. The pending flag
// is cleared even when a configuration error made the rebuild return early, so the next attempt
// needs a new request.
void Services::reloadLocked() {
  config_.reload();
  rebuildLocked();
  reloadPending_ = false;
}

bool Services::copyFlag() const { return config_.copyFlag(); }

void Services::rebuildLocked() {
  // A configuration in error keeps the objects of the last good one.
  if (config_.errorPriority() >= kBlockingErrorPriority) return;
  // Built before objectsMutex_ is taken, so the getters do not wait while it is constructed.
  auto accounts = std::make_shared<Accounts>(config_.accountsFile());
  {
    std::lock_guard<std::mutex> objects(objectsMutex_);
    accounts_ = std::move(accounts);
    // The old store goes first: the new one rescans the spool directory
    // and truncates the writers' image files.
    store_.reset();
  }
  // A reload gives every writer taken out of service a new chance.
  WriterTable::instance().putAllInService();
  // The engine and the store are built separately, each with its own catch: if one fails, the
  // error is logged, its pointer stays null and the other can still be put in place.
  std::shared_ptr<WriterEngine> engine;
  try {
    engine = std::make_shared<WriterEngine>(engineSettings(config_), WriterTable::instance(), clock_);
  } catch (const Exception& e) {
    Log::instance().log(kLogError, e.message());
  }
  std::shared_ptr<Store> store;
  try {
    StoreServices services;
    services.clock = &clock_;
    services.burning = &WriterTable::instance();
    services.audio = audio_.get();
    store = std::make_shared<Store>(storeSettings(config_), services);
  } catch (const Exception& e) {
    Log::instance().log(kLogError, e.message());
  }
  // Both pointers are swapped under one lock. A null from a failed build replaces the old engine
  // too, so engine() then throws. Until this point store() throws, because the old store was
  // released above.
  std::lock_guard<std::mutex> objects(objectsMutex_);
  store_ = std::move(store);
  engine_ = std::move(engine);
}

// The shared pointer is copied under the lock, so the caller's store stays alive even if a rebuild
// resets store_ right afterwards.
std::shared_ptr<Store> Services::store() const {
  std::lock_guard<std::mutex> objects(objectsMutex_);
  if (!store_) throw Exception("no spool store");
  return store_;
}

StoreSettings storeSettings(const Config& config) {
  StoreSettings settings;
  settings.spoolDir = config.getActiveValue("spoolDir");
  settings.maxOpenSessions = config.getActiveInt("maxOpenSessions");
  settings.maxMBytesInSpoolDir = config.maxMBytesInSpoolDir();
  settings.maxMBytesPerSession = config.getActiveInt("maxMBytesPerSession");
  settings.reservedMBytes = config.reservedMBytes();
  settings.removeSessions = config.removeSessions();
  settings.imageOnTheFly = config.imageOnTheFly();
  // The image files keep the order of the configured writers, so entry n belongs to writer n.
  for (const WriterRecord& writer : config.writers()) settings.imageFiles.push_back(writer.imageFile);
  return settings;
}

std::shared_ptr<WriterEngine> Services::engine() const {
  std::lock_guard<std::mutex> objects(objectsMutex_);
  if (!engine_) throw Exception("no writer queues");
  return engine_;
}

namespace {

// End-to-end tests wait seconds where a person gets minutes.
int waitForCDSeconds(int minutes) {
  // Five minutes become 300 seconds before the environment variable is considered.
  return shortenedWait("TAVserverWaitForCDSeconds", minutes * 60);
}

// The configuration has no simulation item for dvd+rw-mediainfo. In
// simulation the stand-in lies beside the other stand-ins; without it no
// probe runs and the job's medium counts as the one inserted.
std::string mediainfoPath(const Config& config, bool simulation) {
  if (!simulation) return config.toolPath("dvd+rw-mediainfo");
  std::string growisofs = config.toolPath("growisofs");
  // The folder is cut from the growisofs path: "/opt/bin/growisofs" gives
  // "/opt/bin/dvd+rw-mediainfo-dummy". For a path without a slash, rfind returns npos, adding 1
  // wraps to 0, and the bare name remains.
  std::string standIn = growisofs.substr(0, growisofs.rfind('/') + 1) + "dvd+rw-mediainfo-dummy";
  return ::access(standIn.c_str(), X_OK) == 0 ? standIn : std::string();
}

// An installation links the tool folder's readcd to the real readom, which
// cannot read a simulated drive: in simulation the readability probe runs
// only when that readcd is the simulated machine's own reader.
bool readcdProbes(const Config& config, bool simulation) {
  if (!simulation) return true;
  std::string simulated = config.getActiveValue("binDir") + "/readcd-dummy";
  struct stat tool;
  struct stat reader;
  // stat follows links, so equal device and inode numbers mean both paths end at the same file,
  // whatever they are called. If either file is missing the answer is false.
  return ::stat(config.toolPath("readcd").c_str(), &tool) == 0 && ::stat(simulated.c_str(), &reader) == 0 &&
         tool.st_dev == reader.st_dev && tool.st_ino == reader.st_ino;
}

}  // namespace

// simulation has to be filled in before the mediainfo and readcd fields, which are chosen by it.
EngineSettings engineSettings(const Config& config) {
  EngineSettings settings;
  settings.writers = config.writers();
  settings.cdrecordPath = config.toolPath("cdrecord");
  settings.rootGatePath = config.getActiveValue("rootGatePath");
  settings.logDir = config.getActiveValue("logDir");
  settings.simulation = config.getActiveBoolean("simulation");
  settings.uid = static_cast<int>(config.uid());
  settings.waitForCDMinutes = config.waitForCD();
  settings.waitForCDSeconds = waitForCDSeconds(settings.waitForCDMinutes);
  settings.mediumRereadSeconds = shortenedWait("TAVserverMediumRereadSeconds", kMediumRereadSeconds);
  settings.waitForCDFile = config.waitForCDFile();
  settings.ejectOnReservation = config.getActiveBoolean("ejectOnReservation");
  settings.ejectOnDone = config.getActiveBoolean("ejectOnDone");
  settings.removeSessions = config.removeSessions();
  settings.imageOnTheFly = config.imageOnTheFly();
  settings.showUsers = config.getActiveBoolean("showUsers");
  settings.maxFailedDiscs = config.getActiveInt("maxFailedDiscs");
  settings.defaultSpeed = config.getActiveInt("defaultSpeed");
  ConfigItem gracetime = config.item(config.indexOf("gracetime"));
  settings.gracetime = config.getActiveInt("gracetime");
  // Compares values, so a gracetime set explicitly to its default counts as not configured.
  settings.gracetimeConfigured = gracetime.configuredValue != gracetime.defaultValue;
  settings.DVDSupport = config.getActiveBoolean("DVDSupport");
  settings.growisofsPath = config.toolPath("growisofs");
  settings.formatPath = config.toolPath("dvd+rw-format");
  settings.mediainfoPath = mediainfoPath(config, settings.simulation);
  settings.verifyPath = config.toolPath("verify");
  settings.readcdPath = config.toolPath("readcd");
  settings.readcdProbe = readcdProbes(config, settings.simulation);
  settings.writeProtection = config.getActiveBoolean("writeProtection");
  settings.cdrdao = config.getActiveBoolean("cdrdao");
  settings.cdrdaoPath = config.toolPath("cdrdao");
  settings.cdrdaoArgs = config.getActiveValue("cdrdaoArgs");
  settings.burn = burnSettings(config);
  // Must follow the assignment of settings.burn, which would overwrite it. The burn settings
  // receive a gracetime only when it differs from the default.
  if (settings.gracetimeConfigured) settings.burn.cdrecord.gracetime = settings.gracetime;
  return settings;
}

// Speed, on-the-fly and mail choices are read from the configuration again here, so the burn jobs
// need nothing from the enclosing engine settings for them.
BurnSettings burnSettings(const Config& config) {
  BurnSettings settings;
  settings.mkisofs.mkisofsArgs = config.getActiveValue("mkisofsArgs");
  settings.mkisofs.defaultFilesDir = config.getActiveValue("defaultFilesDir");
  settings.mkisofs.organization = config.organization();
  settings.cdrecord.cdrecordArgs = config.getActiveValue("cdrecordArgs");
  settings.cdrecord.overburnSupportArgs = config.getActiveValue("overburnSupportArgs");
  settings.cdrecord.cdrecordWantsTAO = config.getActiveBoolean("cdrecordWantsTAO");
  settings.cdrecord.useBurnFree = config.getActiveBoolean("useBurnFree");
  settings.cdrecord.laser = config.laser();
  settings.cdrecord.defaultSpeed = config.getActiveInt("defaultSpeed");
  settings.cdrecord.imageOnTheFly = config.imageOnTheFly();
  settings.mkisofsPath = config.toolPath("mkisofs");
  settings.setSchedulerPath = config.getActiveValue("setSchedulerPath");
  settings.transferLimitMB = config.getActiveInt("transferLimitMB");
  settings.maxCopies = config.maxCopies();
  settings.eMailOnError = config.eMailOnError();
  settings.askForProjectInfo = config.getActiveBoolean("askForProjectInfo");
  // The edition follows the name without a space; only the version is set apart by one.
  settings.serverIdentity = std::string(kServerName) + kEdition + " " + kVersion;
  return settings;
}

std::shared_ptr<Accounts> Services::accounts() const {
  std::lock_guard<std::mutex> objects(objectsMutex_);
  if (!accounts_) throw Exception("no accounts");
  return accounts_;
}

// The first connection gets 1, the next 2; a number is not handed out again after its connection
// closes. The steady clock keeps the recorded time independent of changes to the system time.
int Services::openConnection(int fd, const std::string& address) {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  ++openCount_;
  connections_.add(nextNumber_, fd, address, std::chrono::steady_clock::now());
  return nextNumber_++;
}

// Call it once for each openConnection, since the count drops without looking at whether the
// number was registered.
void Services::closeConnection(int number) {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  connections_.remove(number);
  --openCount_;
  // The closing thread performs the reload itself with the mutex still held, so a new connection
  // waits in openConnection until the rebuild is finished.
  if (reloadPending_ && openCount_ == 0) reloadLocked();
}

int Services::openConnections() const {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return openCount_;
}

Admission Services::admitConnection(int number, const ConnectionLimits& limits) {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  // Uses the same clock as openConnection, so the registry can compare the two times.
  return connections_.admit(number, limits, std::chrono::steady_clock::now());
}

void Services::connectionProven(int number) {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  connections_.prove(number);
}

bool Services::connectionPutAside(int number) const {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return connections_.putAside(number);
}

}  // namespace tav
