#include "testing/golden_catalogue.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace merivane::testing {

// MERIVANE_GOLDEN_CATALOGUE: the file's path, a value of the target.
const std::string& golden_catalogue_path() {
    static const std::string path = MERIVANE_GOLDEN_CATALOGUE;
    return path;
}

std::string golden_catalogue_text() {
    std::ifstream in(golden_catalogue_path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + golden_catalogue_path() + "; scripts/refresh-catalogue writes it");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const Json& golden_catalogue() {
    static const Json doc = Json::parse(golden_catalogue_text());
    return doc;
}

} // namespace merivane::testing
