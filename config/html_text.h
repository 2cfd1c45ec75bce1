// Text put into the configuration's HTML fragments. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tav {

// "&", "<", ">" and '"' as entities, so that a value from a file or a drive
// cannot add markup to a page.
std::string escapeHtml(std::string_view text);

}  // namespace tav
