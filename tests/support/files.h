// Whole-file helpers of the tests. writeFile and writeScript make missing
// parent folders; both throw std::runtime_error on failure, while readFile
// gives "" for a file that does not exist. Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tav::test {

// Creates the folder and every missing ancestor (mode 0755).
void makeDirectories(const std::string& path);
void writeFile(const std::string& path, std::string_view text, mode_t mode = 0644);
// An executable (0755) in place of whatever was at the path; a link is
// replaced, never written through.
void writeScript(const std::string& path, std::string_view script);
std::string readFile(const std::string& path);
// The lines of a text file without their line feeds; none for a missing file.
std::vector<std::string> readLines(const std::string& path);
// True when anything, a dangling link included, is at the path.
bool fileExists(const std::string& path);
// `size` bytes that differ from their neighbours (a linear congruential
// sequence from `seed`), so that bytes compared or copied at the wrong
// place show; the same seed gives the same bytes, a longer run starts
// with a shorter one.
std::string patternBytes(size_t size, unsigned seed = 12345);

}  // namespace tav::test
