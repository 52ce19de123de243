#include "plugins/db/engine/pg_params.hpp"

#include <array>
#include <cmath>

namespace merivane::db {

PgParam::PgParam(double value) : null_(false) {
    if (!std::isfinite(value)) {
        text_ = "null"; // as the JSON text of such a number reads
        return;
    }
    // The shortest digits that read back as the value, written as JSON writes a double.
    std::array<char, 64> buffer{};
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    text_.assign(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

PgParam::PgParam(const Json& value) {
    if (value.is_null()) return;
    null_ = false;
    if (value.is_string()) text_ = value.get_ref<const std::string&>();
    else if (value.is_boolean()) text_ = value.get<bool>() ? "true" : "false";
    else text_ = value.dump();
}

PgParam::PgParam(Json&& value) {
    if (value.is_string()) {
        text_ = std::move(value.get_ref<std::string&>());
        null_ = false;
        return;
    }
    *this = PgParam(std::as_const(value));
}

PgParams::PgParams(const std::vector<Json>& values) {
    values_.reserve(values.size());
    for (const auto& value : values) values_.emplace_back(value);
}

PgParams::PgParams(std::vector<Json>&& values) {
    values_.reserve(values.size());
    for (auto& value : values) values_.emplace_back(std::move(value));
}

PgParams PgParams::borrowing(const std::vector<Json>& values) {
    PgParams out;
    out.values_.reserve(values.size());
    for (const auto& value : values) {
        if (value.is_string()) out.values_.emplace_back(PgParam::Borrow{}, value.get_ref<const std::string&>());
        else out.values_.emplace_back(value);
    }
    return out;
}

std::vector<Json> pg_params_json(const PgParams& params) {
    std::vector<Json> out;
    out.reserve(params.size());
    for (const auto& p : params) {
        if (p.is_null()) out.emplace_back(nullptr);
        else out.emplace_back(p.text());
    }
    return out;
}

std::vector<Json> pg_params_json(PgParams&& params) {
    std::vector<Json> out;
    out.reserve(params.size());
    for (auto& p : params) {
        if (p.is_null()) out.emplace_back(nullptr);
        else out.emplace_back(std::move(p).text());
    }
    return out;
}

} // namespace merivane::db
