// The manual page of the configuration file, TAVserver.conf(5), made from
// the key table at build time so that it always lists every item with its
// type, default and meaning. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/key_table.h"

namespace tav {

// The settings of the file that are plain fields rather than items, with
// what they do; each is a key the configuration file accepts.
struct PlainSettingDoc {
  const char* key;
  const char* value;  // what the value is
  const char* meaning;
};
const std::vector<PlainSettingDoc>& plainSettingDocs();

// The groff source of TAVserver.conf(5) for the items' documentation
// (keyDocs) and the program's version.
std::string configManualPage(const std::vector<KeyDoc>& items, std::string_view version);

// Text for a groff line: backslashes and minus signs escaped, and a leading
// "." or "'" kept from being read as a request.
std::string groffText(std::string_view text);

}  // namespace tav
