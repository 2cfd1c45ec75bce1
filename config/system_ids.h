// Name and id lookups in files of the form of /etc/passwd and /etc/group
// ("name:x:id:..."), read directly rather than through the name service so
// the daemon sees what the files say. Thread-safe (no state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

// Field 2 of the first line whose field 0 is exactly `name`; nothing when
// the file cannot be read, no line matches or the id is not a number.
std::optional<int> findIdByName(const std::string& file, std::string_view name);

// Field 0 of the first line whose field 2 is exactly the decimal id.
std::optional<std::string> findNameById(const std::string& file, int id);

}  // namespace tav
