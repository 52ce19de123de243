#pragma once

#include <memory>

#include "framework/context.hpp"

namespace merivane::generated {

inline constexpr std::string_view package_authors = "you";
inline constexpr std::string_view package_description = "A workspace"; // 11 characters
inline constexpr std::string_view crate_name = "merivane";

// Assembles the application context record: the configuration tree, the asset table (moved in,
// its data not touched), the default icon, the package information, the one-shot access-list
// builder and the global script interfaces. Panics only if a built-in constant fails to parse.
framework::GeneratedContext build_generated_context(std::unique_ptr<framework::AssetTable> assets);

// Body of the dedicated start-up thread that builds the record; start-up joins the thread and
// treats a panic on it as the end of the process.
framework::GeneratedContext generated_context_thread_body(std::unique_ptr<framework::AssetTable> assets);

} // namespace merivane::generated
