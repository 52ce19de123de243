#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/catalogue/type_catalogue.hpp"
#include "support/json.hpp"

// The JSON form of the catalogue, as printed by `merivane --print-type-catalogue`:
//   {"commands":[{"name","async","args":[{"name","type"}],"result","doc","deprecation"}],
//    "events":[{"name","type"}],
//    "types":[{"identity","name","module","doc","generics","deprecation","location","structure"}]}
// Every type description starts with its "kind".
namespace merivane::catalogue {

struct EventDescription {
    std::string name;
    TypeDescription type;
};

Json render(const TypeDescription& type);
Json render(const CommandDescription& command);
Json render(const CatalogueEntry& entry);
Json render_catalogue(const std::vector<CommandDescription>& commands, const std::vector<EventDescription>& events,
                      const TypeCatalogue& catalogue);

} // namespace merivane::catalogue
