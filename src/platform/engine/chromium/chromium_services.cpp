#include "platform/engine/chromium/chromium_services.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <memory>

#include "support/log.hpp"
#include "support/url/url.hpp"

namespace merivane::platform::engine::chromium {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// An icon larger than this is not read to the end.
constexpr std::size_t kMaxImageBytes = 8u << 20;

std::string services_base64_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Decodes base64 image bytes in the page's renderer and answers {width, height, rgba (base64)}.
constexpr std::string_view kDecodeImage = R"JS((async (data, max) => {
  const bytes = Uint8Array.from(atob(data), c => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes]));
  let w = bitmap.width, h = bitmap.height;
  if (w > max || h > max) {
    const s = max / Math.max(w, h);
    w = Math.max(1, Math.round(w * s));
    h = Math.max(1, Math.round(h * s));
  }
  const ctx = new OffscreenCanvas(w, h).getContext('2d');
  ctx.drawImage(bitmap, 0, 0, w, h);
  const pixels = ctx.getImageData(0, 0, w, h).data;
  let s = '';
  for (let i = 0; i < pixels.length; i += 0x8000) s += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
  return { width: w, height: h, rgba: btoa(s) };
}))JS";

// One image download's steps; each reply moves it on, the last calls `done`.
struct ImageJob : std::enable_shared_from_this<ImageJob> {
    DevtoolsSend page;
    std::string frame_id;
    std::string url;
    std::uint32_t max_size = 0;
    ImageDownloaded done;
    int status = 0;
    std::string bytes;

    void answer(std::optional<DecodedImage> image) {
        if (auto d = std::exchange(done, {})) d(url, status, std::move(image));
    }

    void read(std::string handle) {
        auto self = shared_from_this();
        page("IO.read", {{"handle", handle}, {"size", 1 << 20}}, [self, handle](const Json& r, const Json* error) {
            if (error) return self->answer(std::nullopt);
            const auto data = r.value("data", "");
            if (r.value("base64Encoded", false)) {
                auto decoded = devtools_base64_decode(data);
                if (!decoded) return self->close(handle, false);
                self->bytes += *decoded;
            } else {
                self->bytes += data;
            }
            if (self->bytes.size() > kMaxImageBytes) return self->close(handle, false);
            if (r.value("eof", true)) return self->close(handle, true);
            self->read(handle);
        });
    }

    void close(const std::string& handle, bool whole) {
        auto self = shared_from_this();
        page("IO.close", {{"handle", handle}}, [self, whole](const Json&, const Json*) {
            if (!whole || self->bytes.empty()) return self->answer(std::nullopt);
            self->decode();
        });
    }

    void decode() {
        auto self = shared_from_this();
        page("Page.createIsolatedWorld", {{"frameId", frame_id}, {"worldName", "merivane-images"}},
             [self](const Json& r, const Json* error) {
                 if (error || !r.contains("executionContextId")) return self->answer(std::nullopt);
                 const auto expression = std::string(kDecodeImage) + "(" + Json(services_base64_encode(self->bytes)).dump() +
                                         ", " + std::to_string(self->max_size) + ")";
                 self->bytes.clear();
                 self->page("Runtime.evaluate",
                            {{"expression", expression},
                             {"contextId", r["executionContextId"]},
                             {"awaitPromise", true},
                             {"returnByValue", true}},
                            [self](const Json& e, const Json* failed) { self->decoded(e, failed); });
             });
    }

    void decoded(const Json& e, const Json* failed) {
        if (failed || e.contains("exceptionDetails") || !e.contains("result")) return answer(std::nullopt);
        const auto& value = e["result"].contains("value") ? e["result"]["value"] : Json();
        if (!value.is_object() || !value.contains("rgba") || !value["rgba"].is_string()) return answer(std::nullopt);
        DecodedImage image{.width = value.value("width", 0), .height = value.value("height", 0)};
        auto rgba = devtools_base64_decode(value["rgba"].get_ref<const std::string&>());
        if (!rgba || image.width <= 0 || image.height <= 0 ||
            rgba->size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
            return answer(std::nullopt);
        image.rgba = std::move(*rgba);
        answer(std::move(image));
    }
};

} // namespace

std::optional<std::string> devtools_base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

void download_page_image(DevtoolsSend page, std::string frame_id, std::string url, std::uint32_t max_size,
                         bool bypass_cache, ImageDownloaded done) {
    auto job = std::make_shared<ImageJob>();
    job->page = std::move(page);
    job->frame_id = std::move(frame_id);
    job->url = std::move(url);
    job->max_size = max_size == 0 ? 128 : max_size;
    job->done = std::move(done);
    job->page("Network.loadNetworkResource",
              {{"frameId", job->frame_id},
               {"url", job->url},
               {"options", {{"disableCache", bypass_cache}, {"includeCredentials", true}}}},
              [job](const Json& r, const Json* error) {
                  const auto& resource = r.contains("resource") ? r["resource"] : Json::object();
                  job->status = resource.value("httpStatusCode", 0);
                  if (error || !resource.value("success", false) || !resource.contains("stream") ||
                      (job->status != 0 && (job->status < 200 || job->status >= 300)))
                      return job->answer(std::nullopt);
                  job->read(resource.value("stream", ""));
              });
}

Json attachment_response_headers(const Json& headers) {
    Json out = Json::array();
    bool placed = false;
    for (const auto& h : headers.is_array() ? headers : Json::array()) {
        if (!h.is_object()) continue;
        auto name = h.value("name", "");
        auto value = h.value("value", "");
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-disposition") {
            if (placed) continue;
            placed = true;
            std::string v = value;
            for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!v.starts_with("attachment")) {
                const auto semi = value.find(';');
                value = semi == std::string::npos ? "attachment" : "attachment" + value.substr(semi);
            }
        }
        out.push_back({{"name", name}, {"value", value}});
    }
    if (!placed) out.push_back({{"name", "Content-Disposition"}, {"value", "attachment"}});
    return out;
}

// ---- site settings ----

namespace {

// The DevTools permission of an engine content-setting type; null when it has none.
Json services_permission_descriptor(int type) {
    switch (type) {
    case 4: return {{"name", "geolocation"}};
    case 5: return {{"name", "notifications"}};
    case 8: return {{"name", "microphone"}};
    case 9: return {{"name", "camera"}};
    case 13: return {{"name", "midi"}, {"sysex", true}};
    case 21: return {{"name", "background-sync"}};
    case 38: return {{"name", "idle-detection"}};
    case 51: return {{"name", "clipboard-read"}};
    case 58: return {{"name", "camera"}, {"panTiltZoom", true}};
    case 59: return {{"name", "window-management"}};
    case 61: return {{"name", "local-fonts"}};
    case 105: return {{"name", "keyboard-lock"}};
    case 106: return {{"name", "pointer-lock"}};
    default: return nullptr;
    }
}

// The origin of an http or https address; nothing for any other.
std::optional<std::string> services_origin(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed) return std::nullopt;
    auto origin = parsed->origin();
    if (origin.empty() || origin == "null" || !(origin.starts_with("http://") || origin.starts_with("https://")))
        return std::nullopt;
    return origin;
}

constexpr std::string_view kHelperSettings[] = {"", "allow", "block", "ask"};

int services_setting_value(std::string_view setting) {
    for (int value = 1; value <= 3; ++value)
        if (kHelperSettings[value] == setting) return value;
    return 0;
}

} // namespace

std::string_view ProcessSiteSettings::content_type_name(int type) {
    switch (type) {
    case 1: return "images";
    case 2: return "javascript";
    case 3: return "popups";
    case 4: return "location";
    case 5: return "notifications";
    case 8: return "microphone";
    case 9: return "camera";
    case 12: return "automaticDownloads";
    case 51: return "clipboard";
    default: return {};
    }
}

void ProcessSiteSettings::set_content_setting(std::string_view requesting_url, std::string_view, int type, int value) {
    const auto origin = services_origin(requesting_url);
    if (!origin) {
        log::warn("[engine] a content setting for {} is refused: not an http or https address", requesting_url);
        return;
    }
    if (value < 1 || value > 3) return;
    by_origin_[*origin][type] = value;
    if (const auto name = content_type_name(type); helper_ && !name.empty()) {
        helper_->call("setSite", {*origin + "/*", name, kHelperSettings[value]},
                      [origin = *origin, type, value](Result<Json> done) {
                          if (!done)
                              log::warn("[engine] content setting {} = {} for {} was not stored: {}", type, value, origin,
                                        done.error().render());
                      });
        return;
    }
    auto descriptor = services_permission_descriptor(type);
    if (descriptor.is_null()) {
        log::warn("[engine] content setting {} is kept for the listing only: DevTools has no such permission", type);
        return;
    }
    static constexpr std::string_view kSettings[] = {"", "granted", "denied", "prompt"};
    browser_("Browser.setPermission",
             {{"permission", std::move(descriptor)}, {"setting", kSettings[value]}, {"origin", *origin}}, {});
}

std::optional<std::vector<std::optional<ContentSettingRecord>>> ProcessSiteSettings::listing(const std::string& origin) const {
    std::vector<std::optional<ContentSettingRecord>> out;
    if (auto it = by_origin_.find(origin); it != by_origin_.end())
        for (const auto& [type, value] : it->second)
            out.push_back(ContentSettingRecord{
                .type = type, .value = value, .is_default = false, .is_managed = false, .is_embargoed = false});
    return out;
}

std::optional<std::vector<std::optional<ContentSettingRecord>>> ProcessSiteSettings::site_permissions(std::string_view url) {
    const auto origin = services_origin(url);
    if (!origin) return std::nullopt;
    return listing(*origin);
}

void ProcessSiteSettings::read_site_permissions(std::string_view url, PermissionsRead done) {
    const auto origin = services_origin(url);
    if (!origin) return done(std::nullopt);
    if (!helper_) return done(listing(*origin));
    // The engine's rules replace what is kept of the types it reaches; the others stay as kept.
    helper_->call("site", {*origin + "/*", std::string(url)},
                  [this, origin = *origin, done = std::move(done)](Result<Json> read) {
                      if (!read || !read->is_array()) {
                          log::warn("[engine] the content settings of {} were not read: {}", origin,
                                    read ? std::string("no list") : read.error().render());
                          return done(listing(origin));
                      }
                      auto& kept = by_origin_[origin];
                      std::erase_if(kept, [](const auto& entry) { return !content_type_name(entry.first).empty(); });
                      for (const auto& rule : *read) {
                          if (!rule.is_object()) continue;
                          const auto name = rule.value("type", "");
                          const int value = services_setting_value(rule.value("setting", ""));
                          for (int type : {1, 2, 3, 4, 5, 8, 9, 12, 51})
                              if (content_type_name(type) == name && value != 0) kept[type] = value;
                      }
                      if (kept.empty()) by_origin_.erase(origin);
                      done(listing(origin));
                  });
}

void ProcessSiteSettings::clear_site_permissions(std::string_view url) {
    const auto origin = services_origin(url);
    if (!origin) return;
    if (helper_)
        helper_->call("clearSite", {*origin + "/*"}, [origin = *origin](Result<Json> done) {
            if (!done) log::warn("[engine] the content settings of {} were not cleared: {}", origin, done.error().render());
        });
    auto it = by_origin_.find(*origin);
    if (it == by_origin_.end()) return;
    for (const auto& [type, value] : it->second)
        if (helper_ && !content_type_name(type).empty()) continue;
        else if (auto descriptor = services_permission_descriptor(type); !descriptor.is_null())
            browser_("Browser.setPermission",
                     {{"permission", std::move(descriptor)}, {"setting", "prompt"}, {"origin", *origin}}, {});
    by_origin_.erase(it);
}

} // namespace merivane::platform::engine::chromium
