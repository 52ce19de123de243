/*
 * Turns two kinds of engine request into DevTools traffic: fetching an image for a page as decoded
 * pixels, and setting, reading or clearing a site's content settings. An image passes through a
 * chain of asynchronous commands, with one shared job carried from reply to reply until it
 * answers. A site setting becomes a script run in a hidden settings page, with origins and type
 * names pasted in as JSON literals; what a read returns is matched by position to the types asked
 * for.
 */
#include "platform/engine/chromium/chromium_services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/engine/chromium/chromium_settings_page.hpp"
#include "support/log.hpp"
#include "support/url/url.hpp"
#include "support/ascii.hpp"
#include "support/base64.hpp"

namespace merivane::platform::engine::chromium {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// An icon larger than this is not read to the end.
constexpr std::size_t kMaxImageBytes = 8u << 20;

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

    // Empties `done` before calling it, so a second answer finds nothing to call. The status goes
    // out with a failed download too, and is 0 when the load reported none.
    void answer(std::optional<DecodedImage> image) {
        if (auto d = std::exchange(done, {})) d(url, status, std::move(image));
    }

    // Asks for a chunk of at most 1 MiB and, from its reply, calls itself for the next until the
    // stream ends, the size limit is passed or a step fails. The captured `self` keeps the job
    // alive while the command is under way.
    void read(std::string handle) {
        auto self = shared_from_this();
        page("IO.read", {{"handle", handle}, {"size", 1 << 20}}, [self, handle](const Json& r, const Json* error) {
            if (error) return self->answer(std::nullopt);
            const auto data = r.value("data", "");
            if (r.value("base64Encoded", false)) {
                auto decoded = base64::decode(data);
                if (!decoded) return self->close(handle, false);
                self->bytes += *decoded;
            } else {
                self->bytes += data;
            }
            // Checked after the chunk is joined: eight full 1 MiB chunks make exactly 8,388,608
            // bytes and pass, and one more byte stops the reading.
            if (self->bytes.size() > kMaxImageBytes) return self->close(handle, false);
            // A reply without `eof` counts as the end, so that it cannot keep the reading going.
            if (r.value("eof", true)) return self->close(handle, true);
            self->read(handle);
        });
    }

    // Releases the browser's stream first and goes on from the reply, whether or not the close
    // itself succeeded. `whole` is false when the reading was given up; then, or with no bytes at
    // all, the answer is no image.
    void close(const std::string& handle, bool whole) {
        auto self = shared_from_this();
        page("IO.close", {{"handle", handle}}, [self, whole](const Json&, const Json*) {
            if (!whole || self->bytes.empty()) return self->answer(std::nullopt);
            self->decode();
        });
    }

    // Uses an isolated world, where the page's own scripts cannot replace the globals the decoder
    // calls, such as `createImageBitmap`. The first command gives the context id that the second
    // must run in.
    void decode() {
        auto self = shared_from_this();
        page("Page.createIsolatedWorld", {{"frameId", frame_id}, {"worldName", "merivane-images"}},
             [self](const Json& r, const Json* error) {
                 if (error || !r.contains("executionContextId")) return self->answer(std::nullopt);
                 // Makes a call out of the decoder's function text: with a limit of 128 it ends in
                 // `("...", 128)`. Dumping the base64 as JSON gives it the quotes of a script
                 // string.
                 const auto expression = std::string(kDecodeImage) + "(" + Json(base64::encode(self->bytes)).dump() +
                                         ", " + std::to_string(self->max_size) + ")";
                 self->bytes.clear();
                 // The decoder is async, so without `awaitPromise` the reply would describe a
                 // promise. `returnByValue` brings the result back as JSON in place of a reference
                 // to an object in the renderer.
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
        auto rgba = base64::decode(value["rgba"].get_ref<const std::string&>());
        // Four bytes a pixel: a 16 by 16 image must come with exactly 1024 bytes, so that rows can
        // be indexed by width and height. The sizes are widened before multiplying, as the product
        // of two large ints could overflow.
        if (!rgba || image.width <= 0 || image.height <= 0 ||
            rgba->size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
            return answer(std::nullopt);
        image.rgba = std::move(*rgba);
        answer(std::move(image));
    }
};

} // namespace

void download_page_image(DevtoolsSend page, std::string frame_id, std::string url, std::uint32_t max_size,
                         bool bypass_cache, ImageDownloaded done) {
    auto job = std::make_shared<ImageJob>();
    job->page = std::move(page);
    job->frame_id = std::move(frame_id);
    job->url = std::move(url);
    // Zero stands for no limit given; 128 pixels a side then applies.
    job->max_size = max_size == 0 ? 128 : max_size;
    job->done = std::move(done);
    job->page("Network.loadNetworkResource",
              {{"frameId", job->frame_id},
               {"url", job->url},
               {"options", {{"disableCache", bypass_cache}, {"includeCredentials", true}}}},
              [job](const Json& r, const Json* error) {
                  const auto& resource = r.contains("resource") ? r["resource"] : Json::object();
                  // Stored before the checks so that a failed load still reports its status, for
                  // instance 404.
                  job->status = resource.value("httpStatusCode", 0);
                  // A status of 0 passes if the load succeeded, since not every scheme has one.
                  // Otherwise it must be from 200 to 299: 204 goes on, 304 stops here.
                  if (error || !resource.value("success", false) || !resource.contains("stream") ||
                      (job->status != 0 && (job->status < 200 || job->status >= 300)))
                      return job->answer(std::nullopt);
                  job->read(resource.value("stream", ""));
              });
}

// Copies the header objects in order and leaves exactly one Content-Disposition: the first is kept
// or rewritten, later ones are dropped. `inline; filename=a.pdf` becomes `attachment;
// filename=a.pdf`, and a bare `inline` becomes `attachment`. Input that is not an array counts as
// an empty list and gives just the added header.
Json attachment_response_headers(const Json& headers) {
    Json out = Json::array();
    bool placed = false;
    for (const auto& h : headers.is_array() ? headers : Json::array()) {
        if (!h.is_object()) continue;
        auto name = h.value("name", "");
        auto value = h.value("value", "");
        if (ascii::iequals(name, "content-disposition")) {
            if (placed) continue;
            placed = true;
            if (!ascii::istarts_with(value, "attachment")) {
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

// The settings page's name of each engine content-setting type it has one for, in listing order.
// Chromium's own page names a few more types that this build does not keep (protected media,
// pointer lock, web printing, camera pan-tilt-zoom): asked about those, the browser stops.
struct SettingsType {
    int type;
    std::string_view name;
};
// settings_types() gives the types in this order, and the page's answers are matched back by
// position. Each name is sent to the page on a full read and on a clear, so an entry must be a
// type the browser knows.
constexpr SettingsType kSettingsTypes[] = {
    {4, "location"},
    {9, "media-stream-camera"},
    {8, "media-stream-mic"},
    {32, "sensors"},
    {5, "notifications"},
    {2, "javascript"},
    {1, "images"},
    {3, "popups"},
    {59, "window-management"},
    {25, "ads"},
    {21, "background-sync"},
    {30, "sound"},
    {12, "multiple-automatic-downloads"},
    {13, "midi-sysex"},
    {51, "clipboard"},
    {35, "usb-devices"},
    {43, "hid-devices"},
    {39, "serial-ports"},
    {48, "file-system-write"},
    {61, "local-fonts"},
    {20, "bluetooth-devices"},
    {42, "bluetooth-scanning"},
    {112, "hand-tracking"},
    {54, "vr"},
    {55, "ar"},
    {38, "idle-detection"},
    {73, "federated-identity-api"},
    {94, "auto-picture-in-picture"},
    {97, "captured-surface-control"},
    {101, "automatic-fullscreen"},
    {105, "keyboard-lock"},
    {113, "web-app-installation"},
    {127, "local-network"},
    {128, "loopback-network"},
};

constexpr std::string_view kSettingsPageUrl = "chrome://settings/";
// The settings document with its handlers' binding; the page's own module that receives their
// answers is imported by each expression, without waiting for the rest of the page.
constexpr std::string_view kSettingsHandlersReady = "!!(globalThis.chrome && chrome.send)";
// Binds `send` (a handler message with an answer) in the page, then runs the body.
constexpr std::string_view kWithHandlers =
    "(async () => {{ const {{ sendWithPromise: send }} = await import('chrome://resources/js/cr.js'); {} }})()";

// Reads {setting, source} of `origin` for each type named in `types`, in order, as kept in the
// profile. The page's own answer for a permission is what Chromium's permission layer decides,
// which for some types (keyboard lock, hand tracking) is a fixed status whatever the site's own
// setting: for a setting of the user's own, the one kept in the type's exceptions is taken.
constexpr std::string_view kReadKept =
    "const readKept = async (origin, types) => {"
    " const read = await send('getOriginPermissions', origin, types);"
    " const same = p => { try { return new URL(p).origin === origin; } catch { return false; } };"
    " return Promise.all(read.map(async (e, i) => {"
    "  if (e.source !== 'preference') return {setting: e.setting, source: e.source};"
    "  const kept = (await send('getExceptionList', types[i])).find(x => !x.incognito && same(x.origin) &&"
    "   (x.embeddingOrigin === '' || same(x.embeddingOrigin)));"
    "  return {setting: kept ? kept.setting : e.setting, source: e.source};"
    " }));"
    "};";

// Sources whose value the user cannot change, as the page itself tells them apart.
constexpr std::string_view kManagedSources[] = {"allowlist", "policy", "extension", "kill-switch", "insecure-origin"};

// The origin of an http or https address; nothing for any other.
std::optional<std::string> services_origin(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed) return std::nullopt;
    auto origin = parsed->origin();
    if (origin.empty() || origin == "null" || !(origin.starts_with("http://") || origin.starts_with("https://")))
        return std::nullopt;
    return origin;
}

constexpr std::string_view kSettingNames[] = {"", "allow", "block", "ask"};

// Gives 0 for a word outside the table: `ask` gives 3, `default` gives 0. A record can thus be
// present with a setting that has no number here.
int services_setting_value(std::string_view setting) {
    for (int value = 1; value <= 3; ++value)
        if (kSettingNames[value] == setting) return value;
    return 0;
}

// The result is pasted into a script as an array literal: types 4 and 9 give
// `["location","media-stream-camera"]`. A type without a name would go out as an empty string.
std::string services_type_names(const std::vector<int>& types) {
    Json names = Json::array();
    for (int type : types) names.push_back(ProcessSiteSettings::settings_type_name(type));
    return names.dump();
}

} // namespace

ProcessSiteSettings::ProcessSiteSettings(std::weak_ptr<ChromiumProcess> process) : process_(std::move(process)) {}

ProcessSiteSettings::~ProcessSiteSettings() = default;

// The views point at string literals, so they stay valid after the call.
std::string_view ProcessSiteSettings::settings_type_name(int type) {
    for (const auto& known : kSettingsTypes)
        if (known.type == type) return known.name;
    return {};
}

std::vector<int> ProcessSiteSettings::settings_types() {
    std::vector<int> out;
    for (const auto& known : kSettingsTypes) out.push_back(known.type);
    return out;
}

bool ProcessSiteSettings::has_content_setting(int type) const { return !settings_type_name(type).empty(); }

// There are two levels of absence. An answer of the wrong shape or length gives nothing at all, as
// its positions could not be matched to types; one malformed entry gives an empty slot for its
// type alone.
std::optional<std::vector<std::optional<ContentSettingRecord>>> ProcessSiteSettings::records_of(const Json& answer,
                                                                                              const std::vector<int>& types) {
    if (!answer.is_array() || answer.size() != types.size()) return std::nullopt;
    std::vector<std::optional<ContentSettingRecord>> out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const auto& entry = answer[i];
        if (!entry.is_object() || !entry.contains("setting") || !entry["setting"].is_string() || !entry.contains("source") ||
            !entry["source"].is_string()) {
            // Keeps the slot, so that the entries after it still line up with `types`.
            out.emplace_back();
            continue;
        }
        const auto source = entry["source"].get<std::string>();
        // The flags come from the source, not from the setting. A setting of `block` with the
        // source `embargo` gives value 2 with is_embargoed set and the other two flags clear; the
        // source `preference` sets none of them.
        out.push_back(ContentSettingRecord{
            .type = types[i],
            .value = services_setting_value(entry["setting"].get<std::string>()),
            .is_default = source == "default",
            .is_managed = std::ranges::find(kManagedSources, source) != std::end(kManagedSources),
            .is_embargoed = source == "embargo"});
    }
    return out;
}

void ProcessSiteSettings::evaluate(std::string expression, std::function<void(Result<Json>)> done) {
    if (!page_)
        page_ = std::make_shared<SettingsPage>(process_, std::string(kSettingsPageUrl), std::string(kSettingsHandlersReady),
                                               kIdleMs);
    // `expression` is a function body and must `return` its answer. It goes in as a format
    // argument, so its own braces are left alone. kReadKept is put before it each time, as names
    // declared inside one run's function are gone in the next.
    page_->evaluate(fmt::format(kWithHandlers, std::string(kReadKept) + " " + expression), std::move(done));
}

void ProcessSiteSettings::set_content_setting(std::string_view requesting_url, std::string_view top_level_url, int type,
                                              int value) {
    set_content_setting_then(requesting_url, top_level_url, type, value, [] {});
}

// Refused input still calls `done`, before this returns, so a caller can wait on it there too. The
// top-level address is not used: the setting is kept for the requesting origin alone.
void ProcessSiteSettings::set_content_setting_then(std::string_view requesting_url, std::string_view, int type, int value,
                                                   std::function<void()> done) {
    const auto origin = services_origin(requesting_url);
    if (!origin) {
        log::warn("[engine] a content setting for {} is refused: not an http or https address", requesting_url);
        return done();
    }
    const auto name = settings_type_name(type);
    if (name.empty()) {
        log::warn("[engine] content setting {} is refused: Chromium keeps no such setting", type);
        return done();
    }
    // Also guards the index into kSettingNames below.
    if (value < 1 || value > 3) return done();
    const Json args = {*origin, name, kSettingNames[value]};
    // Read back in the same step: the answer comes once the handler has stored the value.
    evaluate(fmt::format("chrome.send('setOriginPermissions', {}); const [read] = await readKept({}, {});"
                         " return read ? read.setting : null;",
                         args.dump(), Json(*origin).dump(), Json::array({name}).dump()),
             [origin = *origin, name = std::string(name), value, done = std::move(done)](Result<Json> read) {
                 // `done` carries no outcome, so a failure, or a value that reads back
                 // differently, is told in the log alone. The second can happen when a policy
                 // decides the setting, as readKept then gives the policy's value.
                 if (!read)
                     log::warn("[engine] content setting {} = {} for {} was not stored: {}", name, kSettingNames[value], origin,
                               read.error().render());
                 else if (*read != Json(kSettingNames[value]))
                     log::info("[engine] content setting {} = {} for {} reads back as {}", name, kSettingNames[value], origin,
                               read->dump());
                 done();
             });
}

std::optional<std::vector<std::optional<ContentSettingRecord>>> ProcessSiteSettings::site_permissions(std::string_view) {
    return std::nullopt;
}

void ProcessSiteSettings::read_site_permissions(std::string_view url, PermissionsRead done) {
    const auto origin = services_origin(url);
    if (!origin) return done(std::nullopt);
    auto types = settings_types();
    // Built before `types` is moved into the callback below, which needs the same list in the same
    // order to label the answers.
    auto expression = fmt::format(
        "return await readKept({}, {});",
        Json(*origin).dump(), services_type_names(types));
    evaluate(std::move(expression),
             [origin = *origin, types = std::move(types), done = std::move(done)](Result<Json> read) {
                 if (!read) {
                     log::warn("[engine] the content settings of {} were not read: {}", origin, read.error().render());
                     return done(std::nullopt);
                 }
                 auto records = records_of(*read, types);
                 if (!records) log::warn("[engine] the content settings of {} were not read: the page answered {}", origin, read->dump());
                 done(std::move(records));
             });
}

void ProcessSiteSettings::clear_site_permissions(std::string_view url) { clear_site_permissions_then(url, [] {}); }

// `chrome.send` gives no answer of its own, so the script ends with a read that it does wait for,
// sent after the resets. The value read is dropped.
void ProcessSiteSettings::clear_site_permissions_then(std::string_view url, std::function<void()> done) {
    const auto origin = services_origin(url);
    if (!origin) return done();
    // The page's own reset, then each type it reaches: its reset leaves the types it does not show.
    evaluate(fmt::format("const origin = {}; chrome.send('setOriginPermissions', [origin, null, 'default']);"
                         " for (const type of {}) chrome.send('setOriginPermissions', [origin, type, 'default']);"
                         " await send('getOriginPermissions', origin, ['location']); return true;",
                         Json(*origin).dump(), services_type_names(settings_types())),
             [origin = *origin, done = std::move(done)](Result<Json> cleared) {
                 if (!cleared)
                     log::warn("[engine] the content settings of {} were not cleared: {}", origin, cleared.error().render());
                 done();
             });
}

} // namespace merivane::platform::engine::chromium
