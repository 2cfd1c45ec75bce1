// The text operations of the page templates: replacement, the language
// variants of a file, the <i18n> dictionaries and the date tags. Pure
// functions over the web root's files; any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_request.h"

namespace tav {

// Replaces every occurrence of `pattern`, scanning from the start and going
// on after each inserted replacement (inserted text is never searched).
void replace(std::string& buffer, std::string_view pattern, std::string_view replacement);

bool fileExists(const std::string& path);
// 0 when the file's status cannot be read.
time_t modificationTime(const std::string& path);

// A file read in its best language variant.
struct PageFile {
  std::string text;
  time_t modified = 0;  // of the variant read; 0 when unknown
  std::string path;     // the variant read
};

// The best variant of `path` for the accepted languages: a name that ends
// in "_" and two letters is its own variant ("_en" is the plain file); else
// base_ll_CC.ext, base_ll.ext in the order of the languages, the plain file
// where English without a country comes, and the plain file last. Throws
// "Cannot open %s".
PageFile readPage(const std::string& path, const AcceptLanguage& languages);
// The path readPage reads.
std::string pageVariant(const std::string& path, const AcceptLanguage& languages);

// The language whose client messages exist below the web root
// ("Spindlemaker/i18n/Messages_ll[_CC].properties"); nothing when the
// language was chosen already.
void chooseLanguage(const std::string& httpDir, AcceptLanguage& languages);

// The dictionaries for the accepted languages in lookup order:
// messages_ll_CC, messages_ll ... up to and including English, then
// "messages".
std::vector<std::string> dictionaries(const std::string& httpDir, const AcceptLanguage& languages);

// Looks a key up in one dictionary text: "key = value" lines, a backslash
// at a line's end continuing the value. False when the key is not there.
bool lookUp(std::string_view dictionary, std::string_view key, std::string& value);

// Replaces each <i18n>key</i18n> by its first dictionary value, or by the
// key itself when none has it. A missing tag stops the translation.
void translate(std::string& text, const std::vector<std::string>& dictionaries);

// <yyyy/>, <mm/>, <dd/> (when <dd/> occurs) and <time/> from local time.
void replaceDateTags(std::string& text, time_t now);

// Decimal digits with leading zeros up to `width`.
std::string pad(long long number, int width);

}  // namespace tav
