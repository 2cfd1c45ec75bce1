// The track side of a session: starting tracks, storing and linking them,
// finishing audio tracks and reading the tracks back in number order.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "log/log.h"
#include "store/audio_converter.h"
#include "store/session.h"
#include "store/session_counts.h"
#include "store/skip_bytes.h"
#include "store/store.h"

namespace tav {

namespace {

struct TrackType {
  const char* type;
  const char* suffix;
  bool audio;
};

// Types not listed are stored unconverted, without suffix ("dir" is the
// data track directory).
constexpr TrackType kTrackTypes[] = {
    {"image", ".iso", false}, {"iso", ".iso", false}, {"wav", ".wav", true},
    {"mp3", ".wav", true},    {"ogg", ".wav", true},
};

bool typeIs(std::string_view type, const char* name) {
  return type.size() == std::char_traits<char>::length(name) && ::strncasecmp(type.data(), name, type.size()) == 0;
}

const TrackType* findTrackType(std::string_view type) {
  for (const TrackType& known : kTrackTypes) {
    if (typeIs(type, known.type)) return &known;
  }
  return nullptr;
}

// The ".inf" file of a track entry: its suffix replaced, or ".inf" added
// to a track without suffix, so that it always carries the track's number.
std::string infName(const std::string& trackName) {
  size_t size = trackName.size();
  if (trackName[size - 4] == '.') return trackName.substr(0, size - 4) + ".inf";
  return trackName + ".inf";
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

int Session::newTrack(std::string_view type, bool link) {
  if (converter_) closeAudioTrack();
  if (typeIs(type, "inf")) {
    if (!currentTrack_.empty()) {
      std::string name = baseName(currentTrack_);
      if (name.size() >= 4) currentTrack_ = path_ + "/" + infName(name);
      trackFresh_ = false;
    }
    return currentTrackNumber_;
  }
  const TrackType* known = findTrackType(type);
  std::unique_ptr<AudioConverter> converter;
  if (known && known->audio && !link) {
    if (!store_.audio()) throw Exception("no audio CD support");
    converter = store_.audio()->create(known->type);
  }
  // Never a number that something on disk has already: counts that lag
  // behind the disk must not make a new track out of an old one (or out
  // of a link to a server file).
  int number = tracks_ + 1;
  while (trackNumberTaken(number)) ++number;
  tracksBefore_ = tracks_;
  tracks_ = number;
  char entry[32];
  std::snprintf(entry, sizeof entry, "/track%03d", tracks_);
  currentTrack_ = path_ + entry + (known ? known->suffix : "");
  currentTrackNumber_ = tracks_;
  converter_ = std::move(converter);
  trackFresh_ = true;
  try {
    record();
  } catch (const Exception&) {
    dropFreshTrack();
    throw;
  }
  return tracks_;
}

bool Session::trackNumberTaken(int number) const {
  for (const std::string& name : entriesAt(dir_.get())) {
    if (trackNumberOf(name) == number) return true;
  }
  return false;
}

void Session::dropFreshTrack() {
  if (!trackFresh_) return;
  trackFresh_ = false;
  converter_.reset();
  tracks_ = tracksBefore_;
  currentTrack_.clear();
  currentTrackNumber_ = tracks_;
  recordOrLog();
}

Session::TrackFile Session::openTrackFile(bool fresh) const {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  TrackFile file;
  std::string entry = trackEntry();
  // O_NOFOLLOW: a track linked to a file on the server is never written
  // through. A fresh track is made, never found.
  if (!fresh) file.fd = Descriptor(::openat(dir_.get(), entry.c_str(), kAppend));
  if (!file.fd.valid() && (fresh || errno == ENOENT)) {
    file.fd = Descriptor(::openat(dir_.get(), entry.c_str(), kAppend | O_CREAT | O_EXCL, 0666));
    file.created = file.fd.valid();
  }
  if (file.fd.valid()) {
    struct stat st;
    if (::fstat(file.fd.get(), &st) == 0) file.sizeBefore = static_cast<int64_t>(st.st_size);
  }
  return file;
}

void Session::storeTrack(InputStream& in, int64_t length) {
  bool fresh = trackFresh_;
  TrackFile file;
  try {
    if (currentTrack_.empty()) throw Exception("cannot store track");
    // Converted output is checked as it comes; raw bytes before anything
    // is made.
    if (!converter_) checkSize(length);
    file = openTrackFile(fresh);
    if (!file.fd.valid()) throw Exception("cannot store track");
  } catch (const Exception&) {
    skipBytes(in, length);
    dropFreshTrack();
    throw;
  }
  trackFresh_ = false;
  try {
    if (!converter_) {
      copyFromStream(in, file.fd.get(), length);
    } else {
      converter_->feed(in, length);
      try {
        drainConverter(*converter_, file.fd.get());
      } catch (const Exception&) {
        // Fetching the rest of the output makes the converter read the
        // rest of the announced input.
        discardConverterOutput(*converter_);
        throw;
      }
    }
    record();
  } catch (const Exception&) {
    undoStore(file, fresh);
    throw;
  }
}

void Session::undoStore(TrackFile& file, bool fresh) {
  // A converter has taken the input in; its output cannot be cut back.
  if (converter_ && !fresh) return;
  struct stat st;
  int64_t grown = ::fstat(file.fd.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) - file.sizeBefore : 0;
  if (grown > 0 && ::ftruncate(file.fd.get(), file.sizeBefore) == 0) {
    store_.accountBytes(-grown);
    totalBytes_ = std::max<int64_t>(0, totalBytes_ - grown);
  }
  if (file.created) ::unlinkat(dir_.get(), trackEntry().c_str(), 0);
  if (fresh) {
    trackFresh_ = true;
    dropFreshTrack();
  } else {
    recordOrLog();
  }
}

void Session::drainConverter(AudioConverter& converter, int fd) {
  for (std::string_view block = converter.nextBlock(); !block.empty(); block = converter.nextBlock()) {
    copy(block.data(), block.size(), fd);
  }
}

void Session::discardConverterOutput(AudioConverter& converter) {
  try {
    while (!converter.nextBlock().empty()) {
    }
  } catch (const Exception& e) {
    Log::instance().log(kLogCommand, "Session::storeTrack: " + e.message());
  }
}

void Session::closeAudioTrack() {
  Log& log = Log::instance();
  if (!converter_) {
    log.log(kLogError, "Session::closeAudioTrack(): audioToWAV == NULL");
    return;
  }
  log.debugText("audioToWAV", "Session::closeAudioTrack()");
  // Taken out of the session first, so that it is deleted (and its
  // decoder ended) whatever happens below.
  std::unique_ptr<AudioConverter> converter = std::move(converter_);
  converter->finishInput();
  Descriptor file(::openat(dir_.get(), trackEntry().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (file.valid()) {
    ::lseek(file.get(), 0, SEEK_END);
    try {
      drainConverter(*converter, file.get());
    } catch (const Exception& e) {
      // The track keeps what was converted; the header still describes it.
      log.log(kLogCommand, "Session::closeAudioTrack: " + e.message());
    }
    // The header is written in place; only a track shorter than the
    // header grows by it.
    struct stat before;
    struct stat after;
    bool measured = ::fstat(file.get(), &before) == 0;
    converter->writeHeader(file.get());
    if (measured && ::fstat(file.get(), &after) == 0 && after.st_size > before.st_size) {
      int64_t grown = static_cast<int64_t>(after.st_size - before.st_size);
      store_.accountBytes(grown);
      totalBytes_ += grown;
    }
    recordOrLog();
  }
  log.debugText("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::linkTrack(const std::string& source, std::string_view type) {
  bool wav = typeIs(type, "wav");
  bool cdAudio = false;
  if (wav) {
    if (!store_.audio()) throw Exception("no audio CD support");
    cdAudio = store_.audio()->isCdAudioWav(source);
  }
  if (!typeIs(type, "mp3") && !typeIs(type, "ogg") && (!wav || cdAudio)) {
    newTrack(type, true);
    if (::symlinkat(source.c_str(), dir_.get(), trackEntry().c_str()) != 0) {
      dropFreshTrack();
      throw Exception("cannot store track");
    }
    trackFresh_ = false;
    return;
  }
  Descriptor file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) throw Exception("Cannot open track " + source + " on the server");
  InputStream in(file.get(), 16384);
  newTrack(type, false);
  struct stat st;
  int64_t size = ::fstat(file.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  storeTrack(in, size);
}

std::optional<std::string> Session::firstTrack() {
  if (converter_) closeAudioTrack();
  currentTrackNumber_ = 0;
  return nextTrack();
}

std::optional<std::string> Session::nextTrack() {
  DIR* dir = ::opendir(path_.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.substr(0, 5) != "track" || endsWith(name, ".inf")) continue;
    if (std::strtol(entry->d_name + 5, nullptr, 10) != currentTrackNumber_ + 1) continue;
    found = path_ + "/" + std::string(name);
    break;
  }
  ::closedir(dir);
  struct stat st;
  if (!found || ::stat(found->c_str(), &st) != 0) return std::nullopt;
  currentTrack_ = *found;
  ++currentTrackNumber_;
  return found;
}

}  // namespace tav
