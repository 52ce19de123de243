/*
 * Fills the context record field by field from built-in constants and builder functions, stopping
 * with a panic if the version text does not parse. The asset table is the one input, and its
 * ownership passes through the thread body and the builder into the record.
 */
#include "generated/generated_context.hpp"

#include <fmt/format.h>

#include "generated/app_config.hpp"
#include "generated/authority.hpp"
#include "generated/default_icon.hpp"
#include "generated/global_scripts.hpp"

namespace merivane::generated {

framework::GeneratedContext build_generated_context(std::unique_ptr<framework::AssetTable> assets) {
    framework::GeneratedContext context;
    context.config = build_app_config();
    context.assets = std::move(assets);

    // The parse result is optional-like, so it is checked before it is dereferenced and moved into
    // the package information below.
    auto version = SemVer::parse(app_version);
    if (!version)
        panic(fmt::format("invalid program version \"{}\"", app_version));
    context.package_info.name = std::string(product_name);
    context.package_info.version = std::move(*version);
    context.package_info.authors = std::string(package_authors);
    context.package_info.description = std::string(package_description);
    context.package_info.crate_name = std::string(crate_name);

    context.default_window_icon = default_window_icon();
    context.app_icon = std::nullopt;
    // Stored without being called, unlike the neighbouring builders: the access-list input is made
    // only when the holder of the record invokes it.
    context.authority = build_authority_input;
    context.global_scripts = global_scripts();
    return context;
}

framework::GeneratedContext generated_context_thread_body(std::unique_ptr<framework::AssetTable> assets) {
    return build_generated_context(std::move(assets));
}

} // namespace merivane::generated
