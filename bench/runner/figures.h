// The figures of the benchmark runner: one row per comparison, holding the
// project's and the baseline's value of every round, their ratio, the
// daemon's peak memory seen while the row was measured, and the goal the
// row is judged by. Paired rounds run the two sides in turn, the order
// switching each round, so a drift of the machine hits both alike.
// Owned and used by the runner's main thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tav::bench {

struct Goal {
  enum Kind { kRatioAtLeast, kRatioAtMost, kProjectAtMost, kNone };
  Kind kind = kNone;
  double limit = 0;
  std::string text;  // as printed, e.g. ">= 0.9x plain copy"
};

struct Row {
  Row(std::string rowName, std::string rowUnit, Goal rowGoal)
      : name(std::move(rowName)), unit(std::move(rowUnit)), goal(std::move(rowGoal)) {}

  std::string name;
  std::string unit;  // of the project and baseline values
  Goal goal;
  std::vector<double> project;
  std::vector<double> baseline;
  std::vector<double> ratio;
  long peakRssKiB = -1;  // the daemon's, sampled while the row ran
  std::string note;

  // The ratio of a round: project / baseline unless given.
  void add(double projectValue, double baselineValue);
  void add(double projectValue, double baselineValue, double ratioValue);
  // A figure with nothing to compare against in the round.
  void addProject(double projectValue);
  // "met", "NOT met" or "-" when there is no goal or no value.
  std::string verdict() const;
};

double median(std::vector<double> values);

// Runs `project` and `baseline` `rounds` times in turn, the baseline
// first in even rounds, and adds each pair to the row.
void pairedRounds(int rounds, Row& row, const std::function<double()>& project,
                  const std::function<double()>& baseline);

// Runs the alternatives `rounds` times, each round in an order rotated by
// one, and gives every alternative's values in the order given.
std::vector<std::vector<double>> rotatedRounds(int rounds, const std::vector<std::function<double()>>& alternatives);

// The table: name, goal, project and baseline medians with their min and
// max, the ratio's min, median and max, peak memory, verdict.
void printTable(const std::vector<Row>& rows);

}  // namespace tav::bench
