#include "support/error.hpp"

namespace merivane {

Error Error::wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

std::string Error::render() const {
    std::string out = message_;
    for (const Error* c = cause(); c; c = c->cause()) {
        out += ": ";
        out += c->message();
    }
    return out;
}

} // namespace merivane
