#pragma once

namespace merivane::wire {

// True for code points that failure texts show as \u{..}: controls, separators and format
// characters, private use and unassigned planes, and combining marks.
bool needs_debug_escape(char32_t c);

} // namespace merivane::wire
