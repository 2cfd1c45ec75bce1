/*
 * Runs the client's disc jobs: burning, making an image, blanking, reading and copying. Each job
 * opens a CommandSession through openSession, sends its option commands, starts the job with
 * followJob and turns the outcome into an exit status in finish. Burning from files and making an
 * image plan the upload before connecting, then fill a new session before the job's own options
 * are sent. Refused commands and connection trouble leave as exceptions, while a job that ran and
 * failed comes back as a status.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/credentials.h"
#include "client/image_receiver.h"
#include "client/job_runner.h"
#include "client/server_status.h"
#include "client/tav_commands.h"
#include "client/uploader.h"

#ifndef TAV_VERSION
// Used when the build defines no version; openSession sends it to the server in the "system tav"
// line.
#define TAV_VERSION "unknown"
#endif

namespace tav::client {

namespace {

using Clock = std::chrono::steady_clock;

// Passed to each status query. The servers are asked one after another, so the waits of several
// silent ones add up.
constexpr int kStatusMillis = 5000;

// Measured on the steady clock, so a change of the system time during a job does not distort the
// duration.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The switches of the burn command and the option commands they become.
struct FlagCommand {
  // A pointer to member, so one loop in applyFlags can test any boolean switch of Options.
  bool Options::*flag;
  const char* command;
};
const FlagCommand kBurnFlags[] = {
    {&Options::verify, "setVerify"},   {&Options::dao, "setDAO"},           {&Options::blankFirst, "setBlankTOC"},
    {&Options::test, "setLaserOff"},   {&Options::joliet, "setJoliet"},     {&Options::rockRidge, "setRockRidge"},
};
// The subset that applies when the result is a file: switches about writing a disc, such as dao or
// blankFirst, have no entry here and are not sent.
const FlagCommand kImageFlags[] = {
    {&Options::joliet, "setJoliet"},
    {&Options::rockRidge, "setRockRidge"},
};

// The setting of the server that a refused feature needs, in the words
// an administrator looks for.
struct FeatureSetting {
  // Compared with the bare command word, so it must be written without arguments.
  const char* command;
  const char* setting;
};
const FeatureSetting kFeatureSettings[] = {
    {"setVerify", "the server does not verify discs: the administrator must set verify to 1 or 2"},
    {"setCopies", "the server does not write that many copies: the administrator must raise maxCopies"},
};

// getpwuid returns null when the user id has no account entry, as can happen in a container. The
// name is copied into a string because the entry lives in storage that a later call may overwrite.
std::string localUser() {
  struct passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_name ? entry->pw_name : "unknown";
}

// Sends an option command; a refusal ends the job with the server's text
// (and what the administrator can do about it).
void option(CommandSession& session, const std::string& command) {
  ServerLine reply = session.command(command);
  if (reply.kind == LineKind::kOk) return;
  // Cuts off the arguments: "setCopies 3" gives "setCopies". Without a space find returns npos and
  // substr keeps the whole command.
  std::string word = command.substr(0, command.find(' '));
  for (const FeatureSetting& f : kFeatureSettings)
    if (word == f.command) throw Exception(std::string(f.setting) + " (" + reply.text + ")");
  // Commands without an entry in the table are reported by their word alone, which keeps the
  // arguments out of the message.
  throw Exception(word + ": " + reply.text);
}

// Sends a command for each switch that is on and nothing for one that is off. The first refusal
// throws out of option, so later switches are then not sent.
void applyFlags(CommandSession& session, const Options& options, const FlagCommand* begin, const FlagCommand* end) {
  for (const FlagCommand* f = begin; f != end; ++f)
    if (options.*(f->flag)) option(session, f->command);
}

// The server must be able to make what the tracks need; say which setting
// is missing before anything is uploaded.
void checkAudioFeatures(const Greeting& greeting, const UploadPlan& plan) {
  // An empty type matches every track, otherwise the track type must be equal. An "mp3" track
  // therefore needs both the audioCDSupport and the mp3 hint, and a missing audioCDSupport is
  // reported first because its row comes first. A plan without entries passes.
  struct Need {
    const char* type;
    const char* hint;
    const char* text;
  };
  static const Need kNeeds[] = {
      {"", "audioCDSupport", "the server does not write audio CDs: the administrator must switch on audioCDSupport"},
      {"mp3", "mp3", "the server does not decode MP3: the administrator must switch on MP3decoding"},
      {"ogg", "ogg", "the server does not decode Ogg Vorbis: the administrator must switch on oggDecoding"},
  };
  for (const UploadEntry& entry : plan.entries)
    for (const Need& need : kNeeds)
      if ((*need.type == '\0' || entry.trackType == need.type) && !greeting.has(need.hint))
        throw Exception(need.text);
}

// True for exactly one path that ends in .iso in any case and names a regular file, so "disc.ISO"
// counts but a directory called "backup.iso" does not.
bool isImageFile(const std::vector<std::string>& paths) {
  // The length check also keeps the subtraction below from wrapping around for names shorter than
  // the suffix.
  if (paths.size() != 1 || paths[0].size() < 4) return false;
  std::string suffix = paths[0].substr(paths[0].size() - 4);
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct stat st;
  return suffix == ".iso" && ::stat(paths[0].c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The audio switch wins over the file name. An .iso file given together with other paths goes into
// a data track as an ordinary file, since isImageFile accepts a single path only.
UploadPlan planFor(const Options& options) {
  if (options.audio) return planAudioTracks(options.paths);
  if (isImageFile(options.paths)) return planImageTrack(options.paths[0]);
  return planDataTrack(options.paths);
}

// A new session holding the plan. The session has no name, so the server
// removes it when the connection ends, whatever happens to the job.
void fillSession(CommandSession& session, const UploadPlan& plan, Display& display) {
  // Has to succeed before the upload; expectOk throws on a refusal, so no data is sent without a
  // session to hold it.
  session.expectOk("newSession");
  upload(session, plan, [&](uint64_t sent, uint64_t total) { display.upload(sent, total); }, takeInterrupt);
}

// Reports the result and returns the same status, so that what the display was told and what the
// caller gets cannot differ.
int finish(Display& display, const JobOutcome& outcome, Clock::time_point start) {
  int status = outcome.ok ? kExitOk : kExitJobFailed;
  display.result(status, outcome.text, secondsSince(start));
  return status;
}

// The file the image goes to while it arrives; renamed at the end, removed
// on every other path.
class PartialFile {
 public:
  // The temporary file lies beside the target: "disc.iso" is written as "disc.iso.part-" and six
  // characters. That keeps the rename in keep within one directory. mkstemp replaces the X
  // characters inside temporary_, which afterwards holds the real name. It creates the file for
  // the owner alone, hence the fchmod.
  explicit PartialFile(const std::string& path) : path_(path), temporary_(path + ".part-XXXXXX") {
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0) throw Exception::format("cannot write %s: %s", path.c_str(), std::strerror(errno));
    ::fchmod(fd_, 0644);
  }
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(temporary_.c_str());
  }
  // A copy would close the same descriptor and unlink the same file a second time.
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  int fd() const { return fd_; }
  // To be called once, after the last write. The data is flushed and closed before the rename, so
  // the target name appears only after both succeeded; an existing file of that name is replaced.
  // On failure kept_ stays false and the destructor removes the temporary file.
  void keep() {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
      fd_ = -1;
      throw Exception::format("cannot write %s: %s", path_.c_str(), std::strerror(errno));
    }
    fd_ = -1;
    kept_ = true;
  }

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  // Set only after the rename, so leaving early by an exception or a failed job still deletes the
  // partial file.
  bool kept_ = false;
};

}  // namespace

std::unique_ptr<CommandSession> openSession(const Options& options, Display& display, const std::string& medium,
                                            bool login) {
  std::vector<Endpoint> endpoints;
  for (const std::string& server : options.servers) endpoints.push_back(parseEndpoint(server));
  // Needs at least one entry in options.servers. A single server is taken as it is, without a
  // status query.
  Endpoint chosen = endpoints.front();
  if (endpoints.size() > 1) {
    std::vector<ServerStatus> reachable;
    for (const Endpoint& endpoint : endpoints) {
      try {
        // A server that cannot be queried is noted and skipped, so one that is down does not stop
        // the choice among the others.
        reachable.push_back(fetchStatus(endpoint, kStatusMillis));
      } catch (const Exception& e) {
        display.note("skipping " + endpoint.text() + ": " + e.message());
      }
    }
    // The index counts within reachable, not endpoints, because skipped servers are missing there.
    // Without a medium the queues are compared for CD-R. A negative index means no server fits,
    // which includes the case that none answered.
    int index = soonestServer(reachable, medium.empty() ? "CD-R" : medium);
    if (index < 0) throw ServerUnavailable("no server can take the job");
    chosen = reachable[static_cast<size_t>(index)].endpoint;
    display.note("chose " + chosen.text() + ": " + std::to_string(jobsAhead(reachable[static_cast<size_t>(index)],
                                                                            medium.empty() ? "CD-R" : medium)) +
                 " jobs ahead");
  }
  SessionOptions settings;
  settings.plain = options.plain;
  settings.wakeFd = interruptWakeFd();
  auto session = std::make_unique<CommandSession>(chosen, settings);
  display.connected(chosen.text(), session->tls(), session->greeting().version, session->firstTrust());
  if (login && options.user.empty() && !session->greeting().has("anonymousUse"))
    throw ServerUnavailable(chosen.text() + " allows no anonymous use: give --user NAME");
  session->expectOk(std::string("system tav ") + TAV_VERSION);
  session->expectOk("user " + std::to_string(::getuid()) + " " + encodeArgument(localUser()));
  // The password is asked for only after the connection stands and the server has accepted the
  // lines before, so an unreachable server costs the user no prompt.
  if (login && !options.user.empty()) session->login(options.user, password(options.user, options.passwordFile));
  return session;
}

// A kept session lives in the account; without one the server would file
// it under the connection and remove it at the end.
void requireUser(const Options& options) {
  if (options.user.empty())
    throw UsageError("a kept session belongs to an account: give --user NAME");
}

int runBurn(const Options& options, Display& display) {
  Clock::time_point start = Clock::now();
  // Checked before connecting, so a missing user name is reported as a usage error without
  // contacting a server.
  if (!options.session.empty()) requireUser(options);
  // A kept session already holds its content, so its plan stays empty and nothing is uploaded.
  UploadPlan plan = options.session.empty() ? planFor(options) : UploadPlan{};
  std::unique_ptr<CommandSession> session = openSession(options, display, options.medium);
  if (options.audio) checkAudioFeatures(session->greeting(), plan);
  checkSessionLimit(session->greeting(), plan);
  // A medium the server cannot write is refused before the upload.
  if (!options.medium.empty()) option(*session, "setMedium " + options.medium);
  if (options.session.empty()) {
    fillSession(*session, plan, display);
  } else {
    option(*session, "openSession " + encodeArgument(options.session));
  }
  // newSession resets the options, so they follow it.
  option(*session, "setCopies " + std::to_string(options.copies));
  // The earlier setMedium only brought a refusal forward; newSession has since reset it.
  if (!options.medium.empty()) option(*session, "setMedium " + options.medium);
  if (options.speed > 0) option(*session, "setSpeed " + std::to_string(options.speed));
  if (!options.label.empty()) option(*session, "setVolumeID " + encodeArgument(options.label));
  applyFlags(*session, options, std::begin(kBurnFlags), std::end(kBurnFlags));
  // The disc is closed unless further sessions are to follow.
  if (!options.multi) option(*session, "setCloseCD");
  // With both switches on, the command reads "burnSession multi offline".
  std::string command = "burnSession";
  if (options.multi) command += " multi";
  if (options.offline) command += " offline";
  return finish(display, followJob(*session, command, JobKind::kBurn, display), start);
}

int runImage(const Options& options, Display& display) {
  Clock::time_point start = Clock::now();
  UploadPlan plan = planDataTrack(options.paths);
  std::unique_ptr<CommandSession> session = openSession(options, display, "");
  checkSessionLimit(session->greeting(), plan);
  fillSession(*session, plan, display);
  if (!options.label.empty()) option(*session, "setVolumeID " + encodeArgument(options.label));
  applyFlags(*session, options, std::begin(kImageFlags), std::end(kImageFlags));
  // Declared before the receiver that writes to its descriptor, so the receiver is destroyed
  // first. It is created after the upload, so a failed upload leaves no file behind.
  PartialFile file(options.output);
  ImageReceiver receiver(file.fd());
  JobOutcome outcome = followJob(*session, "createImage", JobKind::kImage, display, &receiver);
  if (outcome.ok) {
    // Must come before keep, which closes the descriptor.
    receiver.finish();
    file.keep();
    outcome.text = options.output + ": " + megabytes(static_cast<uint64_t>(receiver.sectors()) * kSectorBytes);
  }
  return finish(display, outcome, start);
}

// Works on the disc alone, so no session is created and setMedium is sent once.
int runBlank(const Options& options, Display& display) {
  Clock::time_point start = Clock::now();
  std::unique_ptr<CommandSession> session = openSession(options, display, options.medium);
  if (!options.medium.empty()) option(*session, "setMedium " + options.medium);
  return finish(display, followJob(*session, "blank " + options.blankMode, JobKind::kBlank, display), start);
}

int runRead(const Options& options, Display& display) {
  Clock::time_point start = Clock::now();
  requireUser(options);
  std::unique_ptr<CommandSession> session = openSession(options, display, options.medium);
  // The name makes this a kept session, unlike the nameless one in fillSession.
  option(*session, "newSession " + encodeArgument(options.session));
  if (!options.medium.empty()) option(*session, "setMedium " + options.medium);
  JobOutcome outcome = followJob(*session, "readImage", JobKind::kRead, display);
  if (outcome.ok)
    outcome.text += "; the disc is kept as session " + options.session + " on " + session->endpoint().text() +
                    ": write it with  tav --user " + options.user + " burn --session " + options.session;
  return finish(display, outcome, start);
}

int runCopy(const Options& options, Display& display) {
  Clock::time_point start = Clock::now();
  std::unique_ptr<CommandSession> session = openSession(options, display, options.medium);
  // Checked from the greeting, before any option is sent.
  if (!session->greeting().has("copySupport"))
    throw Exception("the server does not copy discs: the administrator must switch on copySupport "
                    "(and the server needs a second drive for the master)");
  option(*session, "setCopies " + std::to_string(options.copies));
  if (!options.medium.empty()) option(*session, "setMedium " + options.medium);
  if (options.speed > 0) option(*session, "setSpeed " + std::to_string(options.speed));
  return finish(display, followJob(*session, "burnCopy", JobKind::kCopy, display), start);
}

}  // namespace tav::client
