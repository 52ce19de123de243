#pragma once

#include "support/files/download_names.hpp"

// The download name rules, shared with the engine's own download handling.
namespace merivane::browser::downloads {

using files::download_file_name;
using files::is_landing_temporary_name;
using files::landing_temporary_name;
using files::DownloadNames;
using files::safe_download_name;

} // namespace merivane::browser::downloads
