#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/app_handle.hpp"
#include "support/result.hpp"

// The icons of the applications whose notifications are captured: drawn once per app into the
// notification image cache ("icons", 64 pixels) and reused from there, also across runs.
namespace merivane::notifications::os {

inline constexpr std::uint32_t kIconEdge = 64;
inline constexpr std::size_t kIconFileLimit = 1048576;
inline constexpr std::uint32_t kIconDecodeEdgeLimit = 1024;
inline constexpr std::size_t kIconDecodeMemoryLimit = 16777216;
inline constexpr std::chrono::seconds kIconWait{2};

struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // rows top to bottom
};

// The app ids whose icons one application is drawing now. Thread-safe through its mutex.
struct IconsInFlight {
    std::mutex mutex;
    std::unordered_set<std::string> ids;
};

// An app id held in the set of icons being drawn; released on destruction. The claim keeps the
// set alive, so a drawing that ends after its application released it still gives its id back.
class IconRenderClaim {
public:
    IconRenderClaim(std::shared_ptr<IconsInFlight> set, std::string app_user_model_id)
        : set_(std::move(set)), id_(std::move(app_user_model_id)) {}
    IconRenderClaim(IconRenderClaim&& other) noexcept
        : set_(std::move(other.set_)), id_(std::move(other.id_)), held_(other.held_) {
        other.held_ = false;
    }
    IconRenderClaim(const IconRenderClaim&) = delete;
    IconRenderClaim& operator=(const IconRenderClaim&) = delete;
    IconRenderClaim& operator=(IconRenderClaim&&) = delete;
    ~IconRenderClaim();

private:
    std::shared_ptr<IconsInFlight> set_;
    std::string id_;
    bool held_ = true;
};

// A claim in the application's set (its hub's) for an app whose icon nobody is drawing; none
// while another drawing runs, or before the hub is installed.
std::optional<IconRenderClaim> claim_icon_render(const framework::AppHandle& app, const std::string& app_user_model_id);

enum class IconLocationKind { Invalid, Path, Indirect, ResourceUri };
struct IconLocation {
    IconLocationKind kind = IconLocationKind::Invalid;
    std::string value; // the path, the indirect string or the resource host
};
IconLocation parse_icon_location(std::string_view text);
std::optional<std::string> ms_resource_host(std::string_view text);

// Every pixel black with the alpha of the pixel at its place.
IconImage silhouette_icon(IconImage image);
Result<IconImage> decode_icon_png(std::string_view bytes);
Result<std::string> encode_icon_png(const IconImage& image);

// Draws the app's icon into `destination`: the destination once the PNG is stored. Blocking.
std::optional<std::filesystem::path> read_app_icon(const framework::AppHandle& app, const std::string& app_user_model_id,
                                                   const std::filesystem::path& destination);
std::optional<std::string> to_frontend_path(const std::filesystem::path& path);
// The icon file of the app for the pages: the cached one, or a new drawing awaited `wait` at
// most. Blocking.
std::optional<std::string> render_to_cache(const framework::AppHandle& app, const std::string& app_user_model_id,
                                           std::chrono::milliseconds wait = kIconWait);

} // namespace merivane::notifications::os
