/*
 * Instantiates the JSON templates for both object map types.
 */
#include "support/json/shared_instances.hpp"

// An empty EXTERN turns the declarations into definitions.
MERIVANE_JSON_INSTANCES(, nlohmann::ordered_map)
MERIVANE_JSON_INSTANCES(, std::map)
