#pragma once

#include <string>
#include <vector>

namespace merivane::platform::shell {

// The file extensions named by a page's file-dialog accept filters, for the system chooser's
// "Supported files" filter: each filter split at ";", each piece trimmed of Unicode white space
// and stripped of its leading "*" and then "." characters; empty pieces and a bare "*" are
// dropped. Filters in order, pieces in order. Pure; any thread.
std::vector<std::string> file_dialog_filter_extensions(const std::vector<std::string>& filters);

} // namespace merivane::platform::shell
