#include "engine/image/mkisofs_output.h"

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
// rules read it with "%d" and "%f". mkisofs prints its progress in the
// locale of its environment, so a decimal comma counts as the point.
struct LeadingNumber {
  bool found = false;
  bool decimal = false;    // a fraction follows: "30.82" or "30,82"
  long long whole = 0;
  double value = 0;        // with the fraction
  std::string_view after;  // the text right behind the whole number
  std::string_view afterValue;  // the text right behind the fraction

  explicit LeadingNumber(std::string_view line) {
    std::string prefix(line.substr(0, kNumberPrefix));
    char* end = nullptr;
    whole = std::strtoll(prefix.c_str(), &end, 10);
    size_t length = static_cast<size_t>(end - prefix.c_str());
    found = length > 0 && std::isdigit(static_cast<unsigned char>(prefix[length - 1]));
    if (!found) return;
    after = line.substr(length);
    decimal = !after.empty() && (after[0] == '.' || (after[0] == ',' && after.size() > 1 &&
                                                     std::isdigit(static_cast<unsigned char>(after[1]))));
    if (decimal) prefix[length] = '.';
    value = std::strtod(prefix.c_str(), &end);
    afterValue = line.substr(static_cast<size_t>(end - prefix.c_str()));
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
      if (!number.found || !number.decimal) return;
      hintPercent(sink, number.value);
      sink.percentage(static_cast<int>(number.value));
    }},
};

// Only the progress lines ("%6.2f%% done"): the totals that also start
// with a number ("1642 extents written") are no percentage.
const MkisofsOutputRules::Rule MkisofsOutputRules::kStreamRules[] = {
    {[](MkisofsSink& sink, std::string_view, const LeadingNumber& number) {
      if (number.found && number.afterValue.rfind('%', 0) == 0) hintPercent(sink, number.value);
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
