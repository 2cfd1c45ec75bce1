// The harness's own rules that decide a test's result.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

TEST(SanitizerReport, EverySanitizersReportIsFoundByItsFirstLine) {
  struct Case {
    const char* output;
    std::optional<std::string> report;
  };
  const Case cases[] = {
      {"1 waiting for request...\n", std::nullopt},
      {"a\n==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\nmore\n",
       "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1"},
      {"==12==ERROR: LeakSanitizer: detected memory leaks\n", "==12==ERROR: LeakSanitizer: detected memory leaks"},
      {"x\nweb/page.cpp:10:5: runtime error: signed integer overflow\ny\n",
       "web/page.cpp:10:5: runtime error: signed integer overflow"},
      {"SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:1:1",
       "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:1:1"},
      {"WARNING: ThreadSanitizer: data race (pid=5)\n", "WARNING: ThreadSanitizer: data race (pid=5)"},
      // The earliest of several reports is the one named.
      {"b.cpp:2:2: runtime error: x\n==1==ERROR: AddressSanitizer: y\n", "b.cpp:2:2: runtime error: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizerReport(c.output), c.report) << c.output;
}

}  // namespace
}  // namespace tav::e2e
