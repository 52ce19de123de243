/*
 * Cuts each filter at its semicolons and reduces every piece to a bare extension, so "*.csv;
 * *.tar.gz" gives "csv" and "tar.gz".
 */
#include "platform/shell/file_dialog_filters.hpp"

#include <string_view>

#include "support/json/utf8.hpp"

namespace merivane::platform::shell {
namespace {

} // namespace

std::vector<std::string> file_dialog_filter_extensions(const std::vector<std::string>& filters) {
    std::vector<std::string> out;
    for (const auto& filter : filters) {
        std::string_view rest = filter;
        for (;;) {
            const std::size_t cut = rest.find(';');
            std::string_view piece = wire::utf8::trim_white_space(rest.substr(0, cut));
            // find_first_not_of gives npos when nothing is left to keep, so the count is capped at
            // the piece's size; remove_prefix past the end is undefined.
            piece.remove_prefix(std::min(piece.find_first_not_of('*'), piece.size()));
            piece.remove_prefix(std::min(piece.find_first_not_of('.'), piece.size()));
            // A "*" can still arrive here: "*.*" loses its first star, then its dot.
            if (!piece.empty() && piece != "*") out.emplace_back(piece);
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    }
    return out;
}

} // namespace merivane::platform::shell
