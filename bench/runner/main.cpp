// The benchmark runner: starts daemons on temporary roots of the simulated
// machine, measures every figure against its baseline in paired rounds and
// prints one table. `bench/run --help` lists the options.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/runner/audio_figures.h"
#include "bench/runner/burn_figures.h"
#include "bench/runner/connection_figures.h"
#include "bench/runner/figures.h"
#include "bench/runner/image_figures.h"
#include "bench/runner/options.h"
#include "bench/runner/upload_figures.h"
#include "bench/runner/web_figures.h"
#include "foundation/exception.h"

namespace {

using tav::bench::Options;
using tav::bench::Row;

struct Figure {
  const char* name;
  std::function<std::vector<Row>(const Options&)> measure;
};

// The order here is the order of running, and the names are those --only is matched against.
// singleUploadFigure yields a single Row, so a lambda wraps it in a vector to fit the common
// signature.
const std::vector<Figure>& figures() {
  static const std::vector<Figure> all = {
      {"idle", tav::bench::idleConnectionFigures},
      {"burst", tav::bench::burstFigures},
      {"audio", tav::bench::audioFigures},
      {"image", tav::bench::imageFigures},
      {"burn", tav::bench::burnFigures},
      {"concurrent", tav::bench::concurrentUploadFigures},
      {"upload", [](const Options& o) { return std::vector<Row>{tav::bench::singleUploadFigure(o)}; }},
      {"web", tav::bench::webFigures},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options;
  try {
    // Skips the program name. A bad command line throws with the usage in its text and exits with
    // 2; a request for help comes back as no value and exits with 0.
    options = tav::bench::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s", e.what());
    return 2;
  }
  if (!options) {
    std::printf("%s", tav::bench::usage().c_str());
    return 0;
  }
  std::vector<Row> rows;
  int status = 0;
  for (const Figure& figure : figures()) {
    if (!options->wanted(figure.name)) continue;
    std::printf("measuring %s ...\n", figure.name);
    // Flushed so that the line shows before a long measurement even when stdout is a pipe.
    std::fflush(stdout);
    try {
      // Rows are added only once the figure has returned, so one that throws adds none. The loop
      // then goes on to the next figure, and the exit status stays 1.
      for (Row& row : figure.measure(*options)) rows.push_back(row);
    } catch (const tav::Exception& e) {
      std::fprintf(stderr, "%s: %s\n", figure.name, e.message().c_str());
      status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", figure.name, e.what());
      status = 1;
    }
  }
  tav::bench::printTable(rows);
  return status;
}
