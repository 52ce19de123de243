#include "types/icon_cache_error.hpp"

namespace merivane::types {

namespace {

struct KindText {
    std::string_view words;
    bool detail;
};

KindText text_of(IconCacheError::Kind kind) {
    using K = IconCacheError::Kind;
    switch (kind) {
    case K::AppLocalDataDir: return {"Can't get app local data dir: ", true};
    case K::CreateIconDir: return {"Failed to create icon dir: ", true};
    case K::ManifestPathNoParent: return {"Manifest path has no parent", false};
    case K::SerializeManifest: return {"Serialize icon manifest failed: ", true};
    case K::CreateManifestTemp: return {"Create manifest temp failed: ", true};
    case K::WriteManifestTemp: return {"Write manifest temp failed: ", true};
    case K::FlushManifestTemp: return {"Flush manifest temp failed: ", true};
    case K::ReplaceManifest: return {"Replace icon manifest failed: ", true};
    case K::GenerationFailedRecently: return {"Icon generation failed recently", false};
    case K::InvalidApplicationPath: return {"Invalid application path: ", true};
    }
    return {"", false};
}

} // namespace

std::string display(const IconCacheError& error) {
    KindText t = text_of(error.kind);
    std::string out(t.words);
    if (t.detail) out += error.detail;
    return out;
}

std::int32_t code_of(IconCacheError::Kind kind) {
    using K = IconCacheError::Kind;
    switch (kind) {
    case K::AppLocalDataDir: return 500;
    case K::CreateIconDir: return 501;
    case K::InvalidApplicationPath: return 503;
    default: return 502;
    }
}

Error icon_cache_error_to_error(const IconCacheError& error) { return Error{code_of(error.kind), display(error)}; }

} // namespace merivane::types
