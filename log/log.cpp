#include "log/log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <ctime>
#include <optional>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/thread.h"
#include "log/memory_log.h"

namespace tav {

namespace {

constexpr int kMemoryLevelMax = 5;   // tool output and everything above it
constexpr int kDebugAllAbove = 8;    // a level above this writes every topic
constexpr int kRotateMinLevel = 2;
constexpr size_t kFormatLimit = 1023;
constexpr time_t kDay = 24 * 60 * 60;

// Set while this thread is inside a log. Whatever the log calls (the clock,
// a library warning) may try to log again; that message is dropped rather
// than taking the mutex a second time.
thread_local bool tInsideLog = false;

class InsideLog {
 public:
  InsideLog() { tInsideLog = true; }
  ~InsideLog() { tInsideLog = false; }
  InsideLog(const InsideLog&) = delete;
  InsideLog& operator=(const InsideLog&) = delete;
};

std::string convertMessage(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  for (char c : text) {
    if (c == '\n') {
      message += "<br>";
    } else {
      message += c;
    }
  }
  message += '\n';
  return message;
}

tm localTime(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  return local;
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The first free name of base, base+"a" ... base+"z"; none when all are
// taken, since renaming over one of them would destroy an older log.
std::optional<std::string> freeRotatedName(const std::string& base) {
  if (!pathExists(base)) return base;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string name = base + letter;
    if (!pathExists(name)) return name;
  }
  return std::nullopt;
}

int currentThreadId() {
  Thread* thread = Thread::currentThread();
  return thread != nullptr ? thread->id() : 0;
}

std::string formatLine(const tm& local, int level, const std::string& message) {
  std::string line = formatText(64, "%02d%02d%02d T%05d L%d ", local.tm_hour, local.tm_min,
                                local.tm_sec, currentThreadId(), level);
  line += message;
  return line;
}

void logFormatted(Log& log, int level, const char* fmt, va_list args) {
  log.log(level, formatText(kFormatLimit, fmt, args));
}

}  // namespace

struct Log::State {
  explicit State(Clock& c) : clock(c) {}

  bool debugEnabled(const char* topic) const;
  void write(int level, std::string_view text, bool errorMark);
  void writeFolded(int level, const std::string& message);
  void rotateIfNewDay(time_t now);
  void openFile();
  void closeFile();

  Clock& clock;

  // State below is protected by mutex.
  mutable std::mutex mutex;
  LogSettings settings;
  FILE* file = nullptr;
  bool toStdout = false;
  std::string path;  // of the open file when it is a real one
  std::string lastMessage;
  int lastLevel = 0;
  int repeatCount = 0;
  int lastHour = 0;
  MemoryLog memory;
};

bool Log::State::debugEnabled(const char* topic) const {
  return settings.level > kDebugAllAbove ||
         settings.debugTopics.find(topic != nullptr ? topic : "") != std::string::npos;
}

void Log::State::write(int level, std::string_view text, bool errorMark) {
  if (tInsideLog) return;
  std::string message = convertMessage(text);
  std::lock_guard<std::mutex> lock(mutex);
  bool forMemory = settings.memoryLog && level <= kMemoryLevelMax;
  if ((level > settings.level && !forMemory) || file == nullptr) return;
  InsideLog inside;
  if (message == lastMessage) {
    ++repeatCount;
  } else {
    writeFolded(level, message);
  }
  if (errorMark && settings.memoryLog) memory.appendErrorMark();
  lastMessage = std::move(message);
  lastLevel = level;
  if (file != nullptr) fflush(file);
}

// A message that differs from the last one: the pending repeat count, the
// day change, then the line itself.
void Log::State::writeFolded(int level, const std::string& message) {
  if (repeatCount >= 1) {
    if (settings.level >= lastLevel) fprintf(file, "repeated %d times\n", repeatCount);
    repeatCount = 0;
  }
  time_t now = clock.now();
  rotateIfNewDay(now);
  std::string line = formatLine(localTime(now), level, message);
  if (file != nullptr && settings.level >= level) fputs(line.c_str(), file);
  if (settings.memoryLog) memory.append(line, message);
}

// The hour of the same moment one day earlier drops below the last one only
// when midnight has passed; that day's date names the finished file.
void Log::State::rotateIfNewDay(time_t now) {
  tm yesterday = localTime(now - kDay);
  if (settings.level >= kRotateMinLevel && yesterday.tm_hour < lastHour && !toStdout &&
      file != nullptr) {
    std::string base = path + formatText(32, "-%04d%02d%02d.txt", yesterday.tm_year + 1900,
                                         yesterday.tm_mon + 1, yesterday.tm_mday);
    if (std::optional<std::string> name = freeRotatedName(base)) {
      fprintf(file, "End of %s\n", base.c_str());
      closeFile();
      std::rename(path.c_str(), name->c_str());
      openFile();
    }
  }
  lastHour = yesterday.tm_hour;
}

void Log::State::openFile() {
  file = fopen(path.c_str(), "ae");  // the tools the daemon runs must not inherit it
}

void Log::State::closeFile() {
  if (file != nullptr && !toStdout) fclose(file);
  file = nullptr;
  toStdout = false;
}

Log::Log(Clock& clock) : state_(std::make_unique<State>(clock)) {}

Log::~Log() { close(); }

Log& Log::instance() {
  // Never destroyed: detached threads may still log while the process exits.
  static Log* const process = [] {
    Log* log = new Log();
    registerDiagnosticSink(log);
    return log;
  }();
  return *process;
}

void Log::configure(const LogSettings& settings) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->settings = settings;
}

LogSettings Log::settings() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->settings;
}

void Log::log(int level, std::string_view text) { state_->write(level, text, false); }

void Log::logf(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(*this, level, fmt, args);
  va_end(args);
}

void Log::log3(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(*this, 3, fmt, args);
  va_end(args);
}

void Log::log4(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(*this, 4, fmt, args);
  va_end(args);
}

bool Log::debugEnabled(const char* topic) const {
  if (tInsideLog) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->debugEnabled(topic);
}

void Log::debugf(const char* topic, const char* fmt, ...) {
  if (!debugEnabled(topic)) return;
  va_list args;
  va_start(args, fmt);
  std::string text = formatText(kFormatLimit, fmt, args);
  va_end(args);
  debugText(topic, text);
}

void Log::debugText(const char* topic, std::string_view text) {
  if (tInsideLog) return;
  int level;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->debugEnabled(topic)) return;
    level = state_->settings.level;
  }
  std::string message = topic != nullptr ? topic : "";
  message += ' ';
  message += text;
  log(level, message);
}

void Log::logError(std::string_view text) { state_->write(1, text, true); }

std::string Log::takeMemoryLog() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->memory.take();
}

void Log::open(bool toStdout) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->closeFile();
  if (toStdout) {
    state_->file = stdout;
    state_->toStdout = true;
    state_->path.clear();
    return;
  }
  state_->path = joinPath(stripTrailingSlashes(state_->settings.logDir), "log");
  state_->openFile();
}

// Also retried when the file could not be opened before (a failed day
// change or a missing directory), so that SIGHUP brings the log back.
void Log::reopen() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->toStdout || state_->path.empty()) return;
  state_->closeFile();
  state_->openFile();
}

void Log::close() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->closeFile();
  state_->path.clear();
}

}  // namespace tav
