#include "plugins/db/engine/pg_params.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace merivane::db {

namespace {

// A double that is a whole number of sixteenths below 1e10, as positions and scales mostly are,
// written as JSON writes it ("2.0", "-0.25", "0.0625") without the general conversion. Such a value
// is its own decimal of at most 14 digits, which is then also the shortest text that reads back as
// it.
bool write_sixteenths(double value, std::string& out) {
    constexpr double kBelow = 1e10;
    if (!(std::fabs(value) < kBelow)) return false;
    const double scaled = std::fabs(value) * 16; // exact: a power of two
    const auto sixteenths = static_cast<std::uint64_t>(scaled);
    if (static_cast<double>(sixteenths) != scaled) return false;
    static constexpr std::string_view kFractions[16] = {"0",    "0625", "125",  "1875", "25",   "3125",
                                                         "375",  "4375", "5",    "5625", "625",  "6875",
                                                         "75",   "8125", "875",  "9375"};
    std::array<char, 32> buffer;
    char* p = buffer.data();
    if (std::signbit(value)) *p++ = '-';
    p = std::to_chars(p, buffer.data() + buffer.size(), sixteenths / 16).ptr;
    *p++ = '.';
    const std::string_view fraction = kFractions[sixteenths % 16];
    p = std::copy(fraction.begin(), fraction.end(), p);
    out.assign(buffer.data(), static_cast<std::size_t>(p - buffer.data()));
    return true;
}

} // namespace

PgParam::PgParam(double value) : null_(false) {
    if (!std::isfinite(value)) {
        text_ = "null"; // as the JSON text of such a number reads
        return;
    }
    if (write_sixteenths(value, text_)) return;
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
