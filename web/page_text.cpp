/*
 * Finds the file that suits a visitor's languages and edits its text in memory. pageVariant
 * settles the path and readPage loads it; dictionaries gathers the message files, and translate
 * searches them in that order through lookUp. An entry's country of two blanks means no country,
 * and suffix turns each entry into the ending that page, message and client file names share. The
 * editing functions change the caller's string in place and keep no state between calls.
 */
#include "web/page_text.h"

#include <sys/stat.h>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

// True for a directory as well, and false whenever stat fails, whatever the reason.
bool fileExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

time_t modificationTime(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
}

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string suffix(const AcceptLanguage::Entry& entry) {
  std::string text = "_" + entry.language;
  if (entry.country != "  ") text += "_" + entry.country;
  return text;
}

PageFile readFile(const std::string& path) {
  PageFile page;
  page.text = readWholeFile(path);
  page.modified = modificationTime(path);
  page.path = path;
  return page;
}

}  // namespace

// An empty pattern is refused because it would match at every position and the loop would not end.
// Neither view may point into the buffer, which moves and changes while they are in use.
void replace(std::string& buffer, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return;
  Log& log = Log::instance();
  bool debug = log.debugEnabled("HTTPServer::replace");
  for (size_t at = buffer.find(pattern); at != std::string::npos; at = buffer.find(pattern, at)) {
    if (debug) log.debugf("HTTPServer::replace", "%zu", buffer.size());
    buffer.replace(at, pattern.size(), replacement);
    at += replacement.size();
  }
}

std::string pageVariant(const std::string& path, const AcceptLanguage& languages) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot in a directory name is no extension: /a.b/page has none, so its variants are
  // /a.b/page_de and the like.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  std::string base = path.substr(0, dot);
  std::string extension = path.substr(dot);
  size_t n = base.size();
  if (n >= 3 && base[n - 3] == '_' && isLetter(base[n - 2]) && isLetter(base[n - 1])) {
    // With no page_en.html on disk, the request for it is turned into page.html: the three
    // characters of the ending are cut and the dot stays.
    size_t en = path.find("_en.", 1);
    if (!fileExists(path) && en != std::string::npos) return path.substr(0, en) + path.substr(en + 3);
    return path;
  }
  for (const AcceptLanguage::Entry& entry : languages.entries()) {
    std::string variant = base + suffix(entry) + extension;
    if (fileExists(variant)) return variant;
    // The plain file counts as the English one, so languages ranked after English are not tried.
    if (entry.language == "en" && entry.country == "  ") return path;
  }
  return path;
}

PageFile readPage(const std::string& path, const AcceptLanguage& languages) {
  return readFile(pageVariant(path, languages));
}

// Language and country stay untouched when no client messages match. A match without a country
// stores an empty string, not the two blanks, so that @COUNTRY@ vanishes from the page.
void chooseLanguage(const std::string& httpDir, AcceptLanguage& languages) {
  if (!languages.language.empty()) return;
  for (const AcceptLanguage::Entry& entry : languages.entries()) {
    if (fileExists(joinPath(httpDir, "Spindlemaker/i18n/Messages" + suffix(entry) + ".properties"))) {
      languages.language = entry.language;
      languages.country = entry.country == "  " ? "" : entry.country;
      return;
    }
  }
}

std::vector<std::string> dictionaries(const std::string& httpDir, const AcceptLanguage& languages) {
  std::vector<std::string> found;
  auto add = [&](const std::string& name) {
    std::string path = joinPath(httpDir, name);
    if (fileExists(path)) {
      try {
        found.push_back(readWholeFile(path));
      } catch (const Exception&) {
        // An unreadable dictionary is one language less, not a failed page.
      }
    }
  };
  for (const AcceptLanguage::Entry& entry : languages.entries()) {
    add("messages" + suffix(entry));
    // Entries after English are skipped, as the plain "messages" added next is the fallback.
    if (entry.language == "en" && entry.country == "  ") break;
  }
  add("messages");
  return found;
}

// A key counts only at the start of a line and with nothing but blanks before the equals sign:
// Option does not match "Options = Optionen", because an s follows. value is cleared only on a
// match, and translate relies on that.
bool lookUp(std::string_view dictionary, std::string_view key, std::string& value) {
  for (size_t line = 0; line < dictionary.size();) {
    size_t end = dictionary.find('\n', line);
    if (end == std::string_view::npos) end = dictionary.size();
    std::string_view text = dictionary.substr(line, end - line);
    if (text.starts_with(key)) {
      size_t i = key.size();
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i < text.size() && text[i] == '=') {
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        value.clear();
        std::string_view rest = text.substr(i);
        size_t next = end;
        for (;;) {
          // The carriage return goes first; otherwise a backslash before a CR LF line end would
          // not be seen as a continuation.
          if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
          if (rest.empty() || rest.back() != '\\') {
            value += rest;
            return true;
          }
          rest.remove_suffix(1);
          value += rest;
          if (next >= dictionary.size()) return true;
          size_t start = next + 1;
          next = dictionary.find('\n', start);
          if (next == std::string_view::npos) next = dictionary.size();
          // The next line is joined with its leading blanks kept, and an empty one ends the value.
          rest = dictionary.substr(start, next - start);
          if (rest.empty()) return true;
        }
      }
    }
    line = end + 1;
  }
  return false;
}

void translate(std::string& text, const std::vector<std::string>& dictionaries) {
  constexpr std::string_view kOpen = "<i18n>";
  constexpr std::string_view kClose = "</i18n>";
  size_t from = 0;
  // One call replaces at most 1000 tags; later ones stay in the text.
  for (int turn = 0; turn < 1000; ++turn) {
    size_t open = text.find(kOpen, from);
    if (open == std::string::npos) return;
    size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string::npos) return;
    std::string key = text.substr(open + kOpen.size(), close - open - kOpen.size());
    // The key is the default, left standing when each lookup fails.
    std::string value = key;
    for (const std::string& dictionary : dictionaries) {
      if (lookUp(dictionary, key, value)) break;
    }
    text.replace(open, close + kClose.size() - open, value);
    // A value is not searched again: dictionaries cannot loop.
    from = open + value.size();
  }
}

std::string pad(long long number, int width) {
  std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return digits;
}

void replaceDateTags(std::string& text, time_t now) {
  struct tm local;
  ::localtime_r(&now, &local);
  // Year and month are filled only together with a day tag. tm_year counts from 1900 and tm_mon
  // from 0, hence the additions.
  if (text.find("<dd/>") != std::string::npos) {
    replace(text, "<yyyy/>", pad(local.tm_year + 1900, 4));
    replace(text, "<mm/>", pad(local.tm_mon + 1, 2));
    replace(text, "<dd/>", pad(local.tm_mday, 2));
  }
  if (text.find("<time/>") != std::string::npos)
    replace(text, "<time/>", pad(local.tm_hour, 2) + ":" + pad(local.tm_min, 2) + ":" + pad(local.tm_sec, 2));
}

}  // namespace tav
