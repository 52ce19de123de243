#include "updater/release.hpp"

#include "support/http/curl_library.hpp"
#include "support/json/date_time.hpp"
#include "support/log.hpp"

namespace merivane::updater {

namespace {

// Compiled into the executable; the shipped build's marker selects "msi".
constexpr std::string_view kPackageKindMarker = "MERIVANE_PACKAGE_KIND_MSI";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string encode_version(std::string_view version) {
    std::string out;
    for (unsigned char c : version) {
        if (c < 0x20 || c == 0x7F || c == '+') out += fmt::format("%{:02X}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> url_scheme(std::string_view url) {
    auto loaded = http::curl_library();
    if (!loaded) {
        log::error("[updater] {}", loaded.error().render());
        return std::nullopt;
    }
    const http::CurlLibrary& lib = **loaded;
    CURLU* h = lib.url();
    if (!h) return std::nullopt;
    std::string text(url);
    std::optional<std::string> out;
    if (lib.url_set(h, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        if (lib.url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) out = scheme;
        lib.free(scheme);
    }
    lib.url_cleanup(h);
    return out;
}

} // namespace

std::string_view bundle_type_from_marker(std::string_view marker) {
    if (marker.size() < 3) return "unknown";
    auto tail = marker.substr(marker.size() - 3);
    if (tail == "DEB") return "deb";
    if (tail == "RPM") return "rpm";
    if (tail == "APP") return "appimage";
    if (tail == "MSI") return "msi";
    if (tail == "NSS") return "nsis";
    return "unknown";
}

std::string_view bundle_type() { return bundle_type_from_marker(kPackageKindMarker); }

Result<ReleaseDocument> read_release_document(const Json& document) {
    if (!document.is_object()) return fail("invalid type: expected a release object");
    ReleaseDocument out;
    auto version = string_member(document, "version");
    if (!version) version = string_member(document, "name");
    if (!version) return fail("missing field `version`");
    std::string_view text = *version;
    while (text.starts_with('v')) text.remove_prefix(1);
    auto parsed = SemVer::parse(text);
    if (!parsed) return fail(fmt::format("invalid value for `version`: {}", *version));
    out.version = *parsed;
    out.notes = string_member(document, "notes");
    if (auto date = string_member(document, "pub_date")) {
        if (auto checked = wire::DateTime::parse(*date); !checked)
            return fail(Error::wrap("invalid value for `pub_date`", checked.error()));
        out.pub_date = *date;
    }
    if (auto it = document.find("platforms"); it != document.end() && !it->is_null()) {
        if (!it->is_object()) return fail("invalid type for `platforms`: expected an object");
        out.platforms = *it;
    } else {
        out.url = string_member(document, "url");
        out.signature = string_member(document, "signature");
        if (!out.url) return fail("the `url` field was not set on the updater response");
        if (!out.signature) return fail("the `signature` field was not set on the updater response");
    }
    return out;
}

std::string request_url(std::string_view endpoint, std::string_view current_version, std::string_view target,
                        std::string_view arch, std::string_view bundle) {
    std::string url(endpoint);
    auto version = encode_version(current_version);
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(url, "%7B%7Btarget%7D%7D", target);
    replace_all(url, "%7B%7Barch%7D%7D", arch);
    replace_all(url, "%7B%7Bbundle_type%7D%7D", bundle);
    replace_all(url, "{{current_version}}", version);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{bundle_type}}", bundle);
    return url;
}

std::optional<PlatformEntry> choose_platform(const ReleaseDocument& document, std::string_view target,
                                             std::string_view arch, std::string_view bundle) {
    std::vector<std::string> candidates;
    if (bundle != "unknown") candidates.push_back(fmt::format("{}-{}-{}", target, arch, bundle));
    candidates.push_back(fmt::format("{}-{}", target, arch));
    for (const auto& key : candidates) {
        log::debug("Searching for updater target '{}' in release data", key);
        if (document.platforms) {
            auto it = document.platforms->find(key);
            if (it == document.platforms->end() || !it->is_object()) continue;
            auto url = string_member(*it, "url");
            auto signature = string_member(*it, "signature");
            if (url && signature) return PlatformEntry{*url, *signature};
        } else if (document.url && document.signature) {
            return PlatformEntry{*document.url, *document.signature};
        }
    }
    return std::nullopt;
}

bool has_https_scheme(std::string_view url) { return url_scheme(url) == "https"; }
bool is_absolute_url(std::string_view url) { return url_scheme(url).has_value(); }

} // namespace merivane::updater
