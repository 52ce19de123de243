/*
 * Converts between RFC 3339 text and an instant in UTC. DateTime::parse reads the text once from
 * left to right with a Cursor, whose failures it passes on, and checks the calendar and clock
 * ranges after the syntax. The offset is taken off and not kept, so to_string ends in "Z" whatever
 * the parsed text had.
 */
#include "support/json/date_time.hpp"

#include <fmt/format.h>

namespace merivane::wire {
namespace {

constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTrailing = "trailing input";

// A position in the text that only moves forward. peek and skip don't check for the end, so
// callers ask at_end first; digits and expect check it themselves.
class Cursor {
public:
    explicit Cursor(std::string_view t) : t_(t) {}
    // Reads exactly n digits.
    Result<int> digits(int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (p_ >= t_.size()) return fail(std::string(kTooShort));
            char c = t_[p_];
            if (c < '0' || c > '9') return fail(std::string(kInvalid));
            v = v * 10 + (c - '0');
            ++p_;
        }
        return v;
    }
    // Takes one character, which may be any of those in allowed: "Tt " accepts three separators.
    Result<void> expect(std::string_view allowed) {
        if (p_ >= t_.size()) return fail(std::string(kTooShort));
        if (allowed.find(t_[p_]) == std::string_view::npos) return fail(std::string(kInvalid));
        ++p_;
        return {};
    }
    bool at_end() const { return p_ >= t_.size(); }
    char peek() const { return t_[p_]; }
    void skip() { ++p_; }

private:
    std::string_view t_;
    std::size_t p_ = 0;
};

} // namespace

Result<DateTime> DateTime::parse(std::string_view text) {
    using namespace std::chrono;
    Cursor c(text);
    int year = TRY(c.digits(4));
    TRY(c.expect("-"));
    int month = TRY(c.digits(2));
    TRY(c.expect("-"));
    int day = TRY(c.digits(2));
    TRY(c.expect("Tt "));
    int hour = TRY(c.digits(2));
    TRY(c.expect(":"));
    int minute = TRY(c.digits(2));
    TRY(c.expect(":"));
    int second = TRY(c.digits(2));
    std::int64_t nanos = 0;
    if (!c.at_end() && c.peek() == '.') {
        c.skip();
        int count = 0;
        while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
            // Digits after the ninth are read but dropped, so a longer fraction is cut and not
            // rounded.
            if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
            ++count;
            c.skip();
        }
        if (count == 0) return fail(c.at_end() ? std::string(kTooShort) : std::string(kInvalid));
        // Scales a short fraction to nanoseconds: ".5" gives 5 with a count of 1, and eight steps
        // make it 500000000.
        for (int i = count; i < 9; ++i) nanos *= 10;
    }
    if (c.at_end()) return fail(std::string(kTooShort));
    int offset_minutes = 0;
    char sign = c.peek();
    if (sign == 'Z' || sign == 'z') {
        c.skip();
    } else if (sign == '+' || sign == '-') {
        c.skip();
        int oh = TRY(c.digits(2));
        TRY(c.expect(":"));
        int om = TRY(c.digits(2));
        if (oh > 23 || om > 59) return fail(std::string(kOutOfRange));
        // "+02:00" gives 120 and "-05:30" gives -330. Subtracted from the local time, the first
        // turns 12:00 into 10:00 UTC.
        offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
    } else {
        return fail(std::string(kInvalid));
    }
    if (!c.at_end()) return fail(std::string(kTrailing));
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // ymd.ok() refuses days the month lacks, such as 30 February, and knows leap years.
    if (month < 1 || month > 12 || day < 1 || !ymd.ok() || hour > 23 || minute > 59 || second > 59)
        return fail(std::string(kOutOfRange));
    auto local = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + nanoseconds(nanos);
    return DateTime{local - minutes(offset_minutes)};
}

std::string DateTime::to_string() const {
    using namespace std::chrono;
    // Rounds down and not toward zero, so an instant before 1970 still has a time of day that
    // isn't negative: one nanosecond before the epoch falls on 1969-12-31 at 23:59:59.999999999.
    auto day_point = floor<days>(instant);
    year_month_day ymd(day_point);
    hh_mm_ss<nanoseconds> tod(instant - day_point);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    auto frac = tod.subseconds().count();
    if (frac != 0) {
        // Padded to nine digits to keep leading zeros: 5000000 becomes "005000000", then "005". As
        // frac isn't 0, some digit stops the trimming.
        std::string digits = fmt::format("{:09}", frac);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    out += 'Z';
    return out;
}

} // namespace merivane::wire
