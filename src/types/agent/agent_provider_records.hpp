#pragma once

#include <string>

#include "support/json/wire.hpp"

namespace merivane::types {

// One model that an agent's provider offers, as the connection settings list it for choosing.
struct AgentProviderModel {
    std::string id;
    std::string display_name;
    bool operator==(const AgentProviderModel&) const = default;
};

} // namespace merivane::types

namespace merivane::wire {

MERIVANE_DESCRIBE(types::AgentProviderModel) {
    static constexpr std::string_view module = "plugins::agent::runtime";
    static constexpr std::string_view doc =
        " Модель, доступная у провайдера по `endpoint`/`api_key`, для выбора в UI подключения.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("id", &T::id), required("display_name", &T::display_name));
};

} // namespace merivane::wire
