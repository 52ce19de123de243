#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The process's open popup windows, each with the step that closes it. Any thread; a close step
// runs on the caller's thread after the lock is released, so the popup code hands it to the UI
// thread itself.
namespace merivane::browser::popups {

// Registers popup `id` (the popup browser's identifier as text) with its close step.
void register_popup(std::string id, std::function<void()> close);
// The popup finished closing.
void unregister_popup(const std::string& id);
std::size_t popup_count();
// Runs every popup's close step.
void close_all_popups();

} // namespace merivane::browser::popups
