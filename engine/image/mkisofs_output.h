// The line rules for mkisofs's messages: every line goes to the client as
// an "MKISOFS" notification, and the figures in it (the scheduled extents
// of a measuring run, the progress, the extents written) become hints and
// writer figures. genisoimage prints every message on standard error and
// its progress as "%6.2f%% done, estimate finish ..." lines.
// A MkisofsOutputRules belongs to the thread that reads the tool's output;
// its sink is called on that thread.
#pragma once

#include <string_view>

namespace tav {

// Where the rules send what they find; implemented by the job (the
// connection's notifications and the writer's table entry), faked in tests.
class MkisofsSink {
 public:
  virtual ~MkisofsSink() = default;
  // A notification for the client: kind "MKISOFS" with the tool's line, or
  // "HINT" with "KByte %ld" / "percentDone %f".
  virtual void notify(std::string_view kind, std::string_view text) = 0;
  // The writer's percentage of the current step.
  virtual void percentage(int percent) = 0;
  // "Total extents scheduled to be written = %d" of a measuring run.
  virtual void scheduledExtents(int extents) = 0;
  // The image size in KB once the tool reports the extents written.
  virtual void imageSize(long long kilobytes) = 0;
};

enum class MkisofsLines {
  // The run that makes the image file or measures it (messages and output
  // on one pipe): extents, sizes and progress.
  kImageRun,
  // The message pipe of a run whose image streams out (createImage): only
  // the progress.
  kStreamMessages,
};

class MkisofsOutputRules {
 public:
  MkisofsOutputRules(MkisofsSink& sink, MkisofsLines kind) : sink_(sink), kind_(kind) {}

  // Applies the rules to one output line.
  void line(std::string_view text);

 private:
  struct Rule;
  static const Rule kImageRunRules[];
  static const Rule kStreamRules[];

  MkisofsSink& sink_;
  MkisofsLines kind_;
};

}  // namespace tav
