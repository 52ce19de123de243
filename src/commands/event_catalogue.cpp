#include "commands/event_catalogue.hpp"

#include <tuple>

#include "types/events/event_payloads.hpp"

namespace merivane::commands {

namespace {

using catalogue::TypeDescription;

template <class... Es>
Result<std::vector<TypeDescription>> describe_all(catalogue::TypeCatalogue& c, std::tuple<Es...>*) {
    std::vector<TypeDescription> out;
    out.reserve(sizeof...(Es));
    Result<void> status;
    auto one = [&](auto* tag) {
        if (!status) return;
        using E = std::remove_pointer_t<decltype(tag)>;
        auto d = wire::describe<E>(c);
        if (!d) status = std::unexpected(std::move(d).error());
        else out.push_back(std::move(*d));
    };
    (one(static_cast<Es*>(nullptr)), ...);
    TRY(std::move(status));
    return out;
}

} // namespace

Result<std::vector<TypeDescription>> event_type_list(catalogue::TypeCatalogue& catalogue) {
    return describe_all(catalogue, static_cast<types::events::AllEventTypes*>(nullptr));
}

} // namespace merivane::commands
