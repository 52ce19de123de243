#pragma once

#include <string>

// The browser views that were shown and have not presented a frame since, by tab id: the tab
// store adds a view when it shows it and the frame probe takes it out once a frame is confirmed.
// Process-wide, made on first use; thread-safe.
namespace merivane::browser {

void await_first_frame(const std::string& tab_id);
void first_frame_presented(const std::string& tab_id);
bool view_awaits_first_frame(const std::string& tab_id);

} // namespace merivane::browser
