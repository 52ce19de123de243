#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace merivane::db {

template <class T>
inline constexpr bool kIsPgOptional = false;
template <class T>
inline constexpr bool kIsPgOptional<std::optional<T>> = true;

// One statement parameter in the form libpq sends it: its text, or SQL NULL. Made from the value
// it stands for, in the text the server reads that value from, the same whichever way it came: a
// string as it is, an integer in decimal, a double as JSON writes it ("0.5", "1.0", "1e+300"; a
// value that is not finite as "null"), a bool as "true" or "false", a JSON array or object as its
// JSON text, null or an empty optional as NULL.
class PgParam {
public:
    PgParam() = default; // NULL
    PgParam(std::nullptr_t) {}
    PgParam(std::string text) : text_(std::move(text)), null_(false) {}
    PgParam(std::string_view text) : text_(text), null_(false) {}
    PgParam(const char* text) : text_(text), null_(false) {}
    PgParam(bool value) : text_(value ? "true" : "false"), null_(false) {}
    PgParam(double value);
    PgParam(float value) : PgParam(static_cast<double>(value)) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    PgParam(Integer value) : text_(std::to_string(value)), null_(false) {}
    PgParam(const Json& value);
    PgParam(Json&& value);
    template <class T>
    PgParam(const std::optional<T>& value) {
        if (value) *this = PgParam(*value);
    }
    // Any other value as its JSON form would be sent.
    template <class T>
        requires(!std::is_convertible_v<const T&, std::string_view> && !std::is_arithmetic_v<T> &&
                 !std::same_as<std::remove_cvref_t<T>, Json> && !kIsPgOptional<T> && std::is_constructible_v<Json, const T&>)
    PgParam(const T& value) : PgParam(Json(value)) {}

    // A copy holds its own text, also of a borrowing parameter.
    PgParam(const PgParam& other) : text_(other.text()), null_(other.null_) {}
    PgParam(PgParam&& other) noexcept
        : text_(other.borrowed_ ? *other.borrowed_ : std::move(other.text_)), null_(other.null_) {}
    PgParam& operator=(const PgParam& other) {
        if (this != &other) *this = PgParam(other);
        return *this;
    }
    PgParam& operator=(PgParam&& other) noexcept {
        text_ = other.borrowed_ ? *other.borrowed_ : std::move(other.text_);
        borrowed_ = nullptr;
        null_ = other.null_;
        return *this;
    }
    ~PgParam() = default;

    // A string parameter that points at `text` rather than holding a copy: `text` must outlive it
    // (see `PgParams::borrowing`). Moved or copied, it holds a copy.
    struct Borrow {};
    PgParam(Borrow, const std::string& text) : borrowed_(&text), null_(false) {}

    bool is_null() const { return null_; }
    // The text sent; empty for NULL.
    const std::string& text() const& { return borrowed_ ? *borrowed_ : text_; }
    std::string text() && { return borrowed_ ? *borrowed_ : std::move(text_); }
    friend bool operator==(const PgParam& a, const PgParam& b) { return a.null_ == b.null_ && a.text() == b.text(); }

private:
    std::string text_;
    const std::string* borrowed_ = nullptr;
    bool null_ = true;
};

// A statement's parameters ($1, $2, ...) in order. Made in place from the values
// (`{id, x, true}`), from a list of JSON values, or grown one at a time.
class PgParams {
public:
    PgParams() = default;
    template <class... Values>
        requires(sizeof...(Values) > 0 && (std::is_constructible_v<PgParam, Values &&> && ...) &&
                 !(sizeof...(Values) == 1 && ((std::same_as<std::remove_cvref_t<Values>, PgParams> ||
                                               std::same_as<std::remove_cvref_t<Values>, std::vector<Json>>) && ...)))
    PgParams(Values&&... values) {
        values_.reserve(sizeof...(Values));
        (values_.emplace_back(std::forward<Values>(values)), ...);
    }
    PgParams(const std::vector<Json>& values);
    PgParams(std::vector<Json>&& values);
    // The values, their strings pointed at where they are, for one call that sends them at once:
    // `values` must outlive the parameters, and what keeps them longer copies them.
    static PgParams borrowing(const std::vector<Json>& values);

    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    void reserve(std::size_t n) { values_.reserve(n); }
    void push_back(PgParam value) { values_.push_back(std::move(value)); }
    template <class Value>
    PgParam& emplace_back(Value&& value) {
        return values_.emplace_back(std::forward<Value>(value));
    }
    PgParam& operator[](std::size_t i) { return values_[i]; }
    const PgParam& operator[](std::size_t i) const { return values_[i]; }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }
    auto begin() { return values_.begin(); }
    auto end() { return values_.end(); }
    friend bool operator==(const PgParams&, const PgParams&) = default;

private:
    std::vector<PgParam> values_;
};

// The parameters as JSON values, for an executor that takes them so: each text as a string, NULL
// as null. Sent again, they give the server the same texts.
std::vector<Json> pg_params_json(const PgParams& params);
// The same, the texts moved out of `params`.
std::vector<Json> pg_params_json(PgParams&& params);

} // namespace merivane::db
