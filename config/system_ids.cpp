/*
 * Translates between names and ids by scanning a colon-separated account file from the top. Both
 * lookups hand a predicate to one shared scan, which parses line after line and returns the first
 * entry that matches. A file that cannot be opened yields no lines, so it ends like a missing
 * entry.
 */
#include "config/system_ids.h"

#include <charconv>
#include <fstream>

namespace tav {

namespace {
struct Entry {
  std::string name;
  std::string id;
};

// Name and id of one line; nothing for a line with fewer than three fields.
std::optional<Entry> parseEntry(const std::string& line) {
  size_t first = line.find(':');
  if (first == std::string::npos) return std::nullopt;
  size_t second = line.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  size_t third = line.find(':', second + 1);
  // The id may end the line: for "a:x:5" the end of the line closes the field and the id is "5".
  if (third == std::string::npos) third = line.size();
  return Entry{line.substr(0, first), line.substr(second + 1, third - second - 1)};
}

template <class Match>
std::optional<Entry> findEntry(const std::string& file, Match match) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::optional<Entry> entry = parseEntry(line);
    if (entry && match(*entry)) return entry;
  }
  return std::nullopt;
}
}  // namespace

std::optional<int> findIdByName(const std::string& file, std::string_view name) {
  std::optional<Entry> entry = findEntry(file, [&](const Entry& e) { return e.name == name; });
  if (!entry) return std::nullopt;
  int id = 0;
  const char* end = entry->id.data() + entry->id.size();
  auto [ptr, error] = std::from_chars(entry->id.data(), end, id);
  // The number must fill the whole field, so an empty id, "12a" or a value too large for an int
  // gives nothing.
  if (error != std::errc() || ptr != end) return std::nullopt;
  return id;
}

std::optional<std::string> findNameById(const std::string& file, int id) {
  std::string digits = std::to_string(id);
  std::optional<Entry> entry = findEntry(file, [&](const Entry& e) { return e.id == digits; });
  if (!entry) return std::nullopt;
  return entry->name;
}

}  // namespace tav
