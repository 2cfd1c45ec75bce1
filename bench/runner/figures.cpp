/*
 * Collects the values of each round, judges them against a goal and prints them as a table. Rounds
 * reach a row through its add methods, either from pairedRounds or straight from a figure's own
 * loop, and printTable reads the finished rows. A row stores raw values only; medians, spreads and
 * verdicts are worked out when asked for, so a caller may still rewrite or clear the ratios before
 * printing.
 */
#include "bench/runner/figures.h"

#include <algorithm>
#include <cstdio>

namespace tav::bench {

void Row::add(double projectValue, double baselineValue) {
  // A baseline of 0 yields a ratio of 0 in place of a division by zero.
  add(projectValue, baselineValue, baselineValue != 0 ? projectValue / baselineValue : 0);
}

// Baseline and ratio stay as they are, so a row filled only this way gets a verdict only under a
// kProjectAtMost goal.
void Row::addProject(double projectValue) { project.push_back(projectValue); }

void Row::add(double projectValue, double baselineValue, double ratioValue) {
  project.push_back(projectValue);
  baseline.push_back(baselineValue);
  ratio.push_back(ratioValue);
}

std::string Row::verdict() const {
  // Only the vector the goal is judged by has to hold values: project for kProjectAtMost, ratio
  // for the two ratio goals.
  if (goal.kind == Goal::kNone || (goal.kind == Goal::kProjectAtMost ? project.empty() : ratio.empty())) return "-";
  bool met = false;
  switch (goal.kind) {
    case Goal::kRatioAtLeast:
      met = median(ratio) >= goal.limit;
      break;
    case Goal::kRatioAtMost:
      met = median(ratio) <= goal.limit;
      break;
    case Goal::kProjectAtMost:
      met = median(project) <= goal.limit;
      break;
    case Goal::kNone:
      break;
  }
  return met ? "met" : "NOT met";
}

// Works on a copy, so the caller's values keep their round order. An even count averages the
// middle two: 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void pairedRounds(int rounds, Row& row, const std::function<double()>& project,
                  const std::function<double()>& baseline) {
  for (int round = 0; round < rounds; ++round) {
    double p, b;
    if (round % 2 == 0) {
      b = baseline();
      p = project();
    } else {
      p = project();
      b = baseline();
    }
    row.add(p, b);
  }
}

std::vector<std::vector<double>> rotatedRounds(int rounds, const std::vector<std::function<double()>>& alternatives) {
  std::vector<std::vector<double>> values(alternatives.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < alternatives.size(); ++k) {
      // With three alternatives, round 1 runs them as 1, 2, 0. Results are filed under which, so
      // the running order does not show in them.
      size_t which = (k + static_cast<size_t>(round)) % alternatives.size();
      values[which].push_back(alternatives[which]());
    }
  }
  return values;
}

namespace {

std::string spread(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "-";
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[128];
  // The one format is used three times, so "%.1f" becomes "%.1f [%.1f..%.1f]" for median, lowest
  // and highest.
  std::string f = std::string(format) + " [" + format + ".." + format + "]";
  std::snprintf(text, sizeof text, f.c_str(), median(values), *low, *high);
  return text;
}

// Figures of very different sizes share the table: few digits for large
// values, more for small ones.
const char* formatFor(const std::vector<double>& values) {
  double m = values.empty() ? 0 : median(values);
  if (m >= 100 || m <= -100) return "%.0f";
  if (m >= 10 || m <= -10) return "%.1f";
  return "%.3f";
}

}  // namespace

void printTable(const std::vector<Row>& rows) {
  std::printf("\n%-44s %-26s %-34s %-34s %-26s %10s  %s\n", "figure (unit)", "goal", "project median [min..max]",
              "baseline median [min..max]", "ratio median [min..max]", "peak RSS", "verdict");
  for (const Row& row : rows) {
    std::string name = row.name + " (" + row.unit + ")";
    // A negative peak means none was sampled. The division drops the remainder, so 2047 KiB prints
    // as 1 MiB.
    std::string peak = row.peakRssKiB < 0 ? "-" : std::to_string(row.peakRssKiB / 1024) + " MiB";
    std::printf("%-44s %-26s %-34s %-34s %-26s %10s  %s\n", name.c_str(), row.goal.text.c_str(),
                spread(row.project, formatFor(row.project)).c_str(),
                spread(row.baseline, formatFor(row.baseline)).c_str(), spread(row.ratio, "%.3f").c_str(), peak.c_str(),
                row.verdict().c_str());
    if (!row.note.empty()) std::printf("    %s\n", row.note.c_str());
  }
}

}  // namespace tav::bench
