/*
 * Turns the progress of a job into output, in one of three forms that Display::make() picks.
 * TextDisplay updates the state kept for each writer, chooses the words and passes them to hooks:
 * PlainDisplay prints them as lines, TerminalDisplay prints messages above bars it redraws from
 * that same state. JsonDisplay shares none of this and prints an object for each event it shows.
 * Events only add to the story; result() or error() closes it.
 */
#include "client/display.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <vector>

namespace tav::client {

namespace {

using Clock = std::chrono::steady_clock;

// Standard error keeps messages for people out of standard output, where a program may be reading
// the JSON lines.
void printError(const std::string& text) { std::cerr << "tav: " << text << std::endl; }

// What the line-based displays share: the state of each writer and the
// words for each event.
class TextDisplay : public Display {
 public:
  explicit TextDisplay(const DisplaySettings& settings) : settings_(settings) {}

  void connected(const std::string& server, bool tls, const std::string& version,
                 const std::string& firstTrust) override {
    if (!firstTrust.empty()) say("trusting the certificate of " + server + " on first contact: SHA256 " + firstTrust);
    say("connected to " + server + (tls ? " over TLS" : "") + (version.empty() ? "" : " (" + version + ")"));
  }

  void note(const std::string& text) override { say(text); }

  void upload(uint64_t sent, uint64_t total) override {
    // The call with 0 bytes sent starts the clock, so an upload has to begin with one for its
    // speed to be right.
    if (sent == 0) uploadStart_ = Clock::now();
    double seconds = std::chrono::duration<double>(Clock::now() - uploadStart_).count();
    // In the first 50 ms the speed would be mostly noise, so it stays 0 and both speed and time
    // left are omitted. Later, 30 MB of 120 MB after 10 seconds gives "3.0 MB/s" and, for the
    // other 90 MB, "0:30 left".
    double rate = seconds > 0.05 ? static_cast<double>(sent) / seconds : 0;
    std::string text = "upload " + megabytes(sent) + " of " + megabytes(total);
    if (rate > 0) text += ", " + megabytes(static_cast<uint64_t>(rate)) + "/s";
    if (rate > 0 && sent < total) text += ", " + duration(static_cast<double>(total - sent) / rate) + " left";
    showUpload(sent, total, text);
  }

  void event(const JobEvent& e) override {
    // Creates the writer's entry at its first event. Number 0 is for events that name no writer
    // number, and is shown as "the writer".
    Writer& w = writers_[e.writer];
    // An event without a name leaves the one learned earlier in place.
    if (!e.writerName.empty()) w.name = e.writerName;
    switch (e.type) {
      case EventType::kQueued:
        say("waiting: " + std::to_string(e.count) + (e.count == 1 ? " job" : " jobs") + " ahead" +
            (e.writer > 0 ? " on writer " + std::to_string(e.writer) : ""));
        break;
      case EventType::kReserved:
        say(writerText(e.writer) + " reserved");
        break;
      case EventType::kInsert:
        // Repeated insert events give a single prompt. The flag is cleared once a medium is
        // accepted or refused, so a refused disc leads to a new prompt.
        if (!w.prompted) {
          w.prompted = true;
          say("insert a blank " + (settings_.medium.empty() ? std::string("disc") : settings_.medium) +
              " into " + writerText(e.writer));
        }
        break;
      case EventType::kMedium:
        w.prompted = false;
        say(writerText(e.writer) + ": medium accepted");
        break;
      case EventType::kRejected:
        w.prompted = false;
        say(writerText(e.writer) + ": medium refused: " + e.text);
        break;
      // An empty phase means that the writer is between copies, so only the first phase of a copy
      // takes a number. If writers 1 and 2 start in turn they get copies 1 and 2; when writer 1
      // finishes and starts again, it gets copy 3.
      case EventType::kPhase:
        // Copies are numbered as they start; the server numbers them as
        // they end, in its result lines.
        if (w.phase.empty()) w.copy = ++copiesStarted_;
        w.phase = e.phase;
        w.percent = 0;
        phase(e.writer, w);
        break;
      case EventType::kProgress:
        w.phase = e.phase;
        w.percent = e.percent;
        progress(e.writer, w);
        break;
      case EventType::kCopyDone:
        // Cleared before say(), because the terminal redraws its bars there and leaves out a
        // writer without a phase: the bar goes as the message appears.
        w.phase.clear();
        copies_.push_back(writerText(e.writer) + ": " + e.text);
        say(copies_.back());
        break;
      case EventType::kJob:
        say("job " + std::to_string(e.count));
        break;
      case EventType::kMessage:
        say((e.writer > 0 ? "writer " + std::to_string(e.writer) + ": " : std::string()) + e.text);
        break;
      case EventType::kTool:
        if (settings_.verbose) say((e.writer > 0 ? "W" + std::to_string(e.writer) + " " : std::string()) + e.phase + " " + e.text);
        break;
      // Silent here, since the outcome is printed by result().
      case EventType::kResult:
        break;
    }
  }

  void result(int status, const std::string& text, double seconds) override {
    // The bars have to go first, or the closing line would be printed below them.
    finishArea();
    if (status != kExitOk) {
      printError(text);
      return;
    }
    std::cout << "done: " << text << (seconds >= 0 ? " (" + duration(seconds) + ")" : "") << std::endl;
  }

  void error(int, const std::string& text) override {
    finishArea();
    printError(text);
  }

 protected:
  // What is remembered of a writer between events. `phase` is empty while no copy is running, and
  // `copy` is 0 until the first one starts.
  struct Writer {
    std::string name;
    std::string phase;
    double percent = 0;
    bool prompted = false;
    int copy = 0;
  };

  static constexpr int kExitOk = 0;

  // Gives "writer 2 (name)", or "writer 2" while no name is known. It looks the writer up with
  // find(), as indexing the map would add an entry.
  std::string writerText(int writer) const {
    auto found = writers_.find(writer);
    std::string name = found == writers_.end() ? "" : found->second.name;
    std::string text = writer > 0 ? "writer " + std::to_string(writer) : "the writer";
    return name.empty() ? text : text + " (" + name + ")";
  }

  // The hooks of the subclasses. phase() and progress() are called after the writer's state has
  // been updated, so they may draw from `w` or from the whole map.
  virtual void say(const std::string& text) = 0;
  virtual void showUpload(uint64_t sent, uint64_t total, const std::string& text) = 0;
  virtual void phase(int writer, const Writer& w) = 0;
  virtual void progress(int writer, const Writer& w) = 0;
  virtual void finishArea() {}

  DisplaySettings settings_;
  Clock::time_point uploadStart_;
  // Ordered by number, which keeps the bars in the same order at every redraw.
  std::map<int, Writer> writers_;
  std::vector<std::string> copies_;
  int copiesStarted_ = 0;
};

// Standard output is a file or a pipe: every event its own line.
class PlainDisplay : public TextDisplay {
 public:
  using TextDisplay::TextDisplay;

 protected:
  void say(const std::string& text) override { std::cout << text << std::endl; }
  void showUpload(uint64_t sent, uint64_t total, const std::string& text) override {
    // A line for each tenth, not for every piece.
    int tenth = total > 0 ? static_cast<int>(sent * 10 / total) : 10;
    // Of 50 MB, 4 MB sent is tenth 0 and 5 MB is tenth 1, so a line appears at 5 MB and the next
    // at 10 MB. An empty upload counts as complete, and the initial -1 lets the first call
    // through.
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    say(text);
  }
  void phase(int writer, const Writer& w) override { say(label(writer, w)); }
  void progress(int writer, const Writer& w) override {
    say(label(writer, w) + " " + std::to_string(static_cast<int>(w.percent)) + "%");
  }

 private:
  std::string label(int writer, const Writer& w) const {
    return (writer > 0 ? "writer " + std::to_string(writer) + ": " : std::string()) + phaseName(w.phase);
  }
  int lastTenth_ = -1;
};

// A terminal: the messages scroll above an area of one bar per writer,
// which is redrawn in place.
class TerminalDisplay : public TextDisplay {
 public:
  using TextDisplay::TextDisplay;

 protected:
  // Erases the bars, prints the message where they stood and draws them again below it, so that
  // messages scroll and the bars stay at the bottom.
  void say(const std::string& text) override {
    clearArea();
    std::cout << text << "\n";
    drawArea();
  }
  void showUpload(uint64_t sent, uint64_t total, const std::string& text) override {
    uploadLine_ = bar(total > 0 ? static_cast<double>(sent) * 100 / static_cast<double>(total) : 100) + " " + text;
    // A finished upload loses its bar. That redraw is forced, since the time limit in redraw()
    // could otherwise leave the old bar standing.
    if (sent >= total) uploadLine_.clear();
    redraw(sent >= total);
  }
  void phase(int, const Writer&) override { redraw(true); }
  // 100% is always drawn, as no later progress may follow to make up for a skipped picture.
  void progress(int, const Writer& w) override { redraw(w.percent >= 100); }
  void finishArea() override {
    clearArea();
    // Emptied so that a message after the end does not bring the upload bar back.
    uploadLine_.clear();
    std::cout.flush();
  }

 private:
  static std::string bar(double percent) {
    constexpr int kWidth = 30;
    int filled = static_cast<int>(percent * kWidth / 100);
    // The cap keeps the count of dots from going below zero, where the cast to size_t would ask
    // for a huge string. `percent` must not be negative for the same reason. 50 gives 15 '#', 15
    // '.' and " 50%".
    if (filled > kWidth) filled = kWidth;
    char figure[16];
    std::snprintf(figure, sizeof figure, "%3d%%", static_cast<int>(percent));
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kWidth - filled), '.') +
           "] " + figure;
  }

  std::vector<std::string> areaLines() const {
    std::vector<std::string> lines;
    if (!uploadLine_.empty()) lines.push_back(uploadLine_);
    for (const auto& [writer, w] : writers_) {
      // No phase, no bar: the writer is waiting or has finished its copy.
      if (w.phase.empty()) continue;
      char name[32];
      std::snprintf(name, sizeof name, "%-16s", phaseName(w.phase));
      std::string line = (writer > 0 ? "writer " + std::to_string(writer) : std::string("writer")) + "  " + name + " " +
                         bar(w.percent);
      if (settings_.copies > 1) line += "  copy " + std::to_string(w.copy) + " of " + std::to_string(settings_.copies);
      lines.push_back(line);
    }
    return lines;
  }

  void clearArea() {
    // Moves the cursor up over the lines drawn last and erases from there to the end of the
    // screen. This relies on drawn_ matching what is on the screen, so other output must go
    // through say(). The test is needed because terminals take a count of 0 as 1.
    if (drawn_ > 0) std::cout << "\r\x1b[" << drawn_ << "A\x1b[J";
    drawn_ = 0;
  }

  void drawArea() {
    std::vector<std::string> lines = areaLines();
    for (const std::string& line : lines) std::cout << line << "\n";
    drawn_ = static_cast<int>(lines.size());
    std::cout.flush();
    lastDraw_ = Clock::now();
  }

  // Progress arrives faster than a person reads; ten pictures a second.
  void redraw(bool now) {
    // A skipped picture loses nothing: the state is already stored, and the next redraw shows the
    // newest figures.
    if (!now && Clock::now() - lastDraw_ < std::chrono::milliseconds(100)) return;
    clearArea();
    drawArea();
  }

  int drawn_ = 0;
  std::string uploadLine_;
  Clock::time_point lastDraw_;
};

// --json: one object per line and event.
class JsonDisplay : public Display {
 public:
  explicit JsonDisplay(const DisplaySettings& settings) : settings_(settings) {}

  void connected(const std::string& server, bool tls, const std::string& version,
                 const std::string& firstTrust) override {
    // The ordered type prints the keys as they were added, so "event" stays first on the line.
    nlohmann::ordered_json j = {{"event", "connected"}, {"server", server}, {"tls", tls}, {"version", version}};
    if (!firstTrust.empty()) j["trustedFirst"] = firstTrust;
    print(j);
  }
  void note(const std::string& text) override { print({{"event", "note"}, {"text", text}}); }
  void upload(uint64_t sent, uint64_t total) override {
    int tenth = total > 0 ? static_cast<int>(sent * 10 / total) : 10;
    // Limits the upload to one object per tenth of the total, starting with the first call because
    // of the initial -1.
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    print({{"event", "upload"}, {"bytes", sent}, {"total", total}});
  }
  void event(const JobEvent& e) override {
    static const std::map<EventType, const char*> kNames = {
        {EventType::kQueued, "queued"},     {EventType::kReserved, "reserved"}, {EventType::kInsert, "insert"},
        {EventType::kMedium, "medium"},     {EventType::kRejected, "rejected"}, {EventType::kPhase, "phase"},
        {EventType::kProgress, "progress"}, {EventType::kCopyDone, "copy"},     {EventType::kMessage, "message"},
        {EventType::kTool, "tool"},         {EventType::kJob, "job"}};
    // Has to come before the lookup below: kResult has no entry in kNames, and at() throws for a
    // missing key. A new event type needs an entry there or a return here.
    if (e.type == EventType::kResult || (e.type == EventType::kTool && !settings_.verbose)) return;
    nlohmann::ordered_json j = {{"event", kNames.at(e.type)}};
    if (e.writer > 0) j["writer"] = e.writer;
    switch (e.type) {
      case EventType::kQueued: j["ahead"] = e.count; break;
      case EventType::kReserved: j["name"] = e.writerName; break;
      case EventType::kInsert:
        j["medium"] = settings_.medium.empty() ? "disc" : settings_.medium;
        j["name"] = e.writerName;
        j["text"] = e.text;
        break;
      case EventType::kRejected:
        // The code appears only when there is one; 0 means none.
        if (e.code) j["code"] = e.code;
        j["text"] = e.text;
        break;
      case EventType::kPhase: j["phase"] = e.phase; break;
      case EventType::kProgress:
        j["phase"] = e.phase;
        j["percent"] = static_cast<int>(e.percent);
        break;
      case EventType::kCopyDone:
        // The copy number comes from the event itself, not from a count of started copies as in
        // the text displays.
        j["copy"] = e.count;
        j["text"] = e.text;
        // Kept as well, so that the final object can list the finished copies together.
        copies_.push_back({{"copy", e.count}, {"writer", e.writer}, {"text", e.text}});
        break;
      case EventType::kTool: j["tool"] = e.phase; j["text"] = e.text; break;
      case EventType::kJob:
        j["job"] = job_ = e.count;
        break;
      // Serves kMedium and kMessage, which carry nothing but their text.
      default: j["text"] = e.text; break;
    }
    print(j);
  }
  void result(int status, const std::string& text, double seconds) override {
    // A failure is told twice: in words on standard error and as an object on standard output.
    if (status != 0) printError(text);
    nlohmann::ordered_json j = {{"event", "result"}, {"ok", status == 0}, {"status", status}, {"text", text}};
    // Rounded to tenths, so 12.34 becomes 12.3. A negative time means there is none to report, and
    // the key is left out.
    if (seconds >= 0) j["seconds"] = std::round(seconds * 10) / 10;
    if (!copies_.empty()) j["copies"] = copies_;
    if (job_ > 0) j["job"] = job_;
    print(j);
  }
  // Ends the output with a "result" object like result() does, so a reader can wait for that one
  // event in both cases; copies, job and seconds are not included.
  void error(int status, const std::string& text) override {
    printError(text);
    print({{"event", "result"}, {"ok", false}, {"status", status}, {"text", text}});
  }

 private:
  // std::endl flushes each object, so a program at the other end of a pipe sees it at once.
  static void print(const nlohmann::ordered_json& j) { std::cout << j.dump() << std::endl; }

  DisplaySettings settings_;
  int lastTenth_ = -1;
  int job_ = 0;  // the server's number of the job, once it said it
  nlohmann::ordered_json copies_ = nlohmann::ordered_json::array();
};

}  // namespace

std::unique_ptr<Display> Display::make(const DisplaySettings& settings) {
  // JSON is tested first and so wins even when standard output is a terminal.
  if (settings.json) return std::make_unique<JsonDisplay>(settings);
  if (settings.terminal) return std::make_unique<TerminalDisplay>(settings);
  return std::make_unique<PlainDisplay>(settings);
}

// Counts in millions of bytes, not in units of 1024: 12345678 gives "12.3 MB".
std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string duration(double seconds) {
  // Rounded before it is split, so 59.6 becomes "1:00" and never "0:60". Hours appear only from
  // 3600 on: 65 gives "1:05", 3725 gives "1:02:05".
  long whole = std::lround(seconds);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace tav::client
