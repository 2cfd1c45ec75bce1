/*
 * Checks the wording of serviceStatusText() by comparing whole lines, from fixed summaries that
 * need no running daemon.
 */
#include "server/service_notify.h"

#include <gtest/gtest.h>

#include "engine/queues/writer_table.h"

namespace tav {
namespace {

TEST(ServiceStatusText, NamesTheOpenJobsAndEveryWriterWithItsStepAndQueue) {
  struct Case {
    int connections;
    JobsSummary jobs;
    std::vector<WriterSummary> writers;
    const char* text;
  };
  // The cases cover 0, 1 and more connections for the plural, waiting counts of 0, which are left
  // out, and state 99, which lies outside the name table.
  const Case cases[] = {
      {0, {}, {}, "0 command connections; no writer"},
      {1, {}, {{kWriterFree, 0, 0}}, "1 command connection; writer 1 free"},
      {3,
       {3, 1},
       {{kWriterWriting, 37, 2}, {kWriterReserved, 0, 0}, {kWriterVerifying, 80, 1}},
       "3 command connections; 3 jobs open (1 waiting); writer 1 writing 37% (2 waiting); writer 2 reserved; writer 3 verifying 80% "
       "(1 waiting)"},
      {2, {1, 0}, {{kWriterMakingImage, 5, 0}, {99, 0, 0}}, "2 command connections; 1 job open; writer 1 creating image 5%; writer 2 busy 0%"},
  };
  for (const Case& c : cases) EXPECT_EQ(serviceStatusText(c.connections, c.jobs, c.writers), c.text);
}

}  // namespace
}  // namespace tav
