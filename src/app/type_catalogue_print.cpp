#include "app/type_catalogue_print.hpp"

#include <algorithm>
#include <cstdio>

namespace merivane::app {

namespace {
constexpr std::string_view kPrintTypeCatalogue = "--print-type-catalogue";
}

bool print_type_catalogue_requested(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), kPrintTypeCatalogue) != args.end();
}

void print_type_catalogue(const commands::TypedBindingsBuilder& bindings) {
    std::string text = bindings.render().dump(2);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace merivane::app
