/*
 * Builds errors as layers linked by shared immutable causes, and answers questions by walking that
 * chain from the outermost layer inwards. Each factory makes one new outer layer. The second
 * failure of a joined error hangs beside the chain, so only render reaches it.
 */
#include "support/error.hpp"

namespace merivane {

Error Error::wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::marked(const ErrorMark& mark, Error inner) {
    Error e = wrap(std::string(), std::move(inner));
    e.mark_ = &mark;
    return e;
}

Error Error::joined(Error first, Error second) {
    Error e = wrap(std::string(), std::move(first));
    e.second_ = std::make_shared<const Error>(std::move(second));
    return e;
}

Error Error::coded(std::int32_t code, std::string message) {
    Error e(std::move(message));
    e.code_ = code;
    return e;
}

Error Error::coded(std::int32_t code, std::string message, Error cause) {
    Error e = wrap(std::move(message), std::move(cause));
    e.code_ = code;
    return e;
}

bool Error::has_mark(const ErrorMark& mark) const {
    for (const Error* e = this; e; e = e->cause())
        if (e->mark_ == &mark) return true;
    return false;
}

std::optional<std::int32_t> Error::code() const {
    // The outermost wins: code 7 around code 5 gives 7. A code of 0 counts, as the optional is
    // tested and not the number.
    for (const Error* e = this; e; e = e->cause())
        if (e->code_) return e->code_;
    return std::nullopt;
}

const ErrorMark* Error::find_mark() const {
    for (const Error* e = this; e; e = e->cause())
        if (e->mark_) return e->mark_;
    return nullptr;
}

std::string Error::render() const {
    std::string out;
    bool first = true;
    for (const Error* e = this; e; e = e->cause()) {
        // Skipped before the separator is added, so a mark leaves no stray ": ".
        if (e->mark_) continue;
        if (!first) out += ": ";
        // The first failure's render covers the rest of the chain, hence the break: "save" around
        // "write: disk full" joined with "clean-up" gives "save: write: disk full; clean-up".
        if (e->second_) {
            out += e->cause()->render() + "; " + e->second_->render();
            break;
        }
        out += e->message();
        first = false;
    }
    return out;
}

} // namespace merivane
