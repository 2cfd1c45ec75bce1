#include "engine/mkisofs_output.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "foundation/exception.h"
#include "log/log.h"
#include "process/process_scan.h"

namespace tav {

namespace {

// A number only ever stands in the first bytes of a line.
constexpr size_t kNumberPrefix = 64;

// The number a line starts with (leading white space allowed), as the
// rules read it with "%d" and "%f".
struct LeadingNumber {
  bool found = false;
  long long whole = 0;
  double fraction = 0;
  std::string_view after;  // the text right behind the whole number

  explicit LeadingNumber(std::string_view line) {
    std::string prefix(line.substr(0, kNumberPrefix));
    const char* start = prefix.c_str();
    char* end = nullptr;
    whole = std::strtoll(start, &end, 10);
    found = end != start && std::isdigit(static_cast<unsigned char>(end[-1]));
    if (!found) return;
    after = line.substr(static_cast<size_t>(end - start));
    fraction = std::strtod(start, nullptr);
  }
};

void hintPercent(MkisofsSink& sink, double percent) {
  sink.notify("HINT", formatText(64, "%s %f", "percentDone", percent));
}

}  // namespace

// One rule: whether it applies to a line, and what it does. Every rule of
// a table is tried on every line.
struct MkisofsOutputRules::Rule {
  void (*apply)(MkisofsSink& sink, std::string_view line, const LeadingNumber& number);
};

const MkisofsOutputRules::Rule MkisofsOutputRules::kImageRunRules[] = {
    {[](MkisofsSink& sink, std::string_view line, const LeadingNumber&) {
      ScannedValues values = scanLine(line, "Total extents scheduled to be written = %d");
      if (values.count == 1) sink.scheduledExtents(values.value[0]);
    }},
    {[](MkisofsSink& sink, std::string_view, const LeadingNumber& number) {
      if (!number.found || number.after.rfind(" extents written", 0) != 0) return;
      long long kilobytes = 2 * number.whole;
      sink.imageSize(kilobytes);
      Log::instance().logf(kLogCommand, "mkisofs extentsWritten = %lld MB", kilobytes / 1024);
    }},
    {[](MkisofsSink& sink, std::string_view, const LeadingNumber& number) {
      if (number.found && number.after.rfind(' ', 0) == 0) {
        sink.notify("HINT", formatText(64, "KByte %lld", 2 * number.whole));
      }
    }},
    {[](MkisofsSink& sink, std::string_view, const LeadingNumber& number) {
      if (!number.found || number.after.rfind('.', 0) != 0) return;
      hintPercent(sink, number.fraction);
      sink.percentage(static_cast<int>(number.fraction));
    }},
};

// Only the progress lines ("%6.2f%% done"): the totals that also start
// with a number ("1642 extents written") are no percentage.
const MkisofsOutputRules::Rule MkisofsOutputRules::kStreamRules[] = {
    {[](MkisofsSink& sink, std::string_view line, const LeadingNumber& number) {
      if (!number.found) return;
      std::string prefix(line.substr(0, kNumberPrefix));
      char* end = nullptr;
      double percent = std::strtod(prefix.c_str(), &end);
      if (*end == '%') hintPercent(sink, percent);
    }},
};

void MkisofsOutputRules::line(std::string_view text) {
  sink_.notify("MKISOFS", text);
  LeadingNumber number(text);
  if (kind_ == MkisofsLines::kImageRun) {
    for (const Rule& rule : kImageRunRules) rule.apply(sink_, text, number);
  } else {
    for (const Rule& rule : kStreamRules) rule.apply(sink_, text, number);
  }
}

}  // namespace tav
