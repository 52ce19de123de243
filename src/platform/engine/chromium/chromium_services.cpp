#include "platform/engine/chromium/chromium_services.hpp"

#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <memory>

#include "support/files/download_names.hpp"
#include "support/files/path_utils.hpp"
#include "support/log.hpp"
#include "support/url/url.hpp"

namespace merivane::platform::engine::chromium {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// An icon larger than this is not read to the end.
constexpr std::size_t kMaxImageBytes = 8u << 20;
constexpr std::int64_t kUnixTo1601Us = 11644473600LL * 1000000LL;

std::optional<std::string> services_base64_decode(std::string_view text) {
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
                auto decoded = services_base64_decode(data);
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
        auto rgba = services_base64_decode(value["rgba"].get_ref<const std::string&>());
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

// ---- downloads ----

namespace {

class ChromiumDownloadItem final : public DownloadItem {
public:
    std::uint32_t id() const override { return id_; }
    std::string full_path() const override { return full_path_; }
    std::string url() const override { return url_; }
    std::int32_t percent_complete() const override {
        return total_ > 0 ? static_cast<std::int32_t>(received_ * 100 / total_) : -1;
    }
    std::int64_t received_bytes() const override { return received_; }
    std::int64_t total_bytes() const override { return total_; }
    std::int64_t current_speed() const override { return speed_; }
    std::int64_t end_time_us_since_1601() const override { return end_us_; }
    bool is_in_progress() const override { return !complete_ && !canceled_ && !interrupted_; }
    bool is_complete() const override { return complete_; }
    bool is_canceled() const override { return canceled_; }
    bool is_interrupted() const override { return interrupted_; }

    std::uint32_t id_ = 0;
    std::string url_;
    std::string full_path_;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;
    std::int64_t speed_ = 0;
    std::int64_t end_us_ = 0;
    bool complete_ = false;
    bool canceled_ = false;
    bool interrupted_ = false;
};

class ChromiumBeforeDownload final : public BeforeDownloadCallback {
public:
    void cont(std::string_view download_path, bool) override {
        continued = true;
        path = std::string(download_path);
    }
    bool continued = false;
    std::string path;
};

class ChromiumDownloadCallback final : public DownloadItemCallback {
public:
    ChromiumDownloadCallback(DevtoolsSend browser, std::string guid) : browser_(std::move(browser)), guid_(std::move(guid)) {}
    void cancel() override { browser_("Browser.cancelDownload", {{"guid", guid_}}, {}); }
    // DevTools cannot hold a download: it runs on.
    void pause() override { log::debug("[engine] pausing a download is not available with this engine"); }
    void resume() override {}

private:
    DevtoolsSend browser_;
    std::string guid_;
};

std::int64_t services_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct ProcessDownloads::Running {
    Ref<Browser> browser;
    Ref<Client> client;
    Ref<ChromiumDownloadItem> item;
    Ref<DownloadItemCallback> callback;
    std::string guid;
    fs::path target; // chosen, its name reserved; the file moves here when complete
    std::int64_t last_us = 0;
    std::int64_t last_bytes = 0;
    std::int64_t last_report_us = 0;
};

ProcessDownloads::ProcessDownloads(fs::path staging, DevtoolsSend browser, FindPage find_page,
                                   std::optional<unsigned> account_uid, std::shared_ptr<files::DownloadNames> names)
    : staging_(std::move(staging)), browser_(std::move(browser)), find_page_(std::move(find_page)),
      account_uid_(account_uid), names_(names ? std::move(names) : std::make_shared<files::DownloadNames>()) {}

ProcessDownloads::~ProcessDownloads() = default;

Json ProcessDownloads::behavior() const {
    return {{"behavior", "allowAndName"}, {"downloadPath", staging_.string()}, {"eventsEnabled", true}};
}

bool ProcessDownloads::on_event(const std::string& method, const Json& params) {
    if (method == "Browser.downloadWillBegin") begin(params);
    else if (method == "Browser.downloadProgress") progress(params);
    else return false;
    return true;
}

void ProcessDownloads::begin(const Json& params) {
    const auto guid = params.value("guid", "");
    const auto url = params.value("url", "");
    if (guid.empty()) return;
    auto cancel = [&] { browser_("Browser.cancelDownload", {{"guid", guid}}, {}); };
    auto page = find_page_(params.value("frameId", ""), url);
    if (!page || !page->client || !page->client->has_download_handler()) {
        log::debug("[engine] a download with no page to handle it is cancelled");
        return cancel();
    }
    if (!page->host_started && !page->client->can_download(page->browser, url)) return cancel();
    auto running = std::make_shared<Running>();
    running->browser = page->browser;
    running->client = page->client;
    running->guid = guid;
    running->item = Ref<ChromiumDownloadItem>(new ChromiumDownloadItem());
    running->item->id_ = next_id_++;
    running->item->url_ = url;
    running->callback = Ref<DownloadItemCallback>(new ChromiumDownloadCallback(browser_, guid));
    running->last_us = services_now_us();
    Ref<ChromiumBeforeDownload> before(new ChromiumBeforeDownload());
    const auto suggested = params.value("suggestedFilename", "");
    const bool taken = page->client->on_before_download(page->browser, Ref<DownloadItem>(running->item), suggested,
                                                        Ref<BeforeDownloadCallback>(before));
    if (taken && !before->continued) return cancel(); // taken over and never continued: it never starts
    if (!taken || before->path.empty()) {
        // The default handling: the user's download folder, under the program's name rules.
        auto folder = files::system_user_folders().downloads();
        std::error_code ec;
        if (folder) fs::create_directories(*folder, ec);
        if (!folder || ec) {
            log::warn("[engine] no download folder: {}", folder ? ec.message() : folder.error().render());
            return cancel();
        }
        const auto name = names_->reserve_download_name(
            *folder, suggested.empty() ? files::download_file_name(url) : files::safe_download_name(suggested));
        running->target = fs::path(*folder) / name;
    } else {
        running->target = before->path;
    }
    running->item->full_path_ = running->target.string();
    running_[guid] = running;
    log::debug("[engine] download {} began", running->item->id_);
    report(*running);
}

void ProcessDownloads::progress(const Json& params) {
    auto it = running_.find(params.value("guid", ""));
    if (it == running_.end()) return;
    auto running = it->second;
    auto& item = *running->item;
    item.received_ = params.value("receivedBytes", item.received_);
    const auto total = params.value("totalBytes", item.total_);
    item.total_ = total > 0 ? total : -1;
    const auto now = services_now_us();
    if (now > running->last_us) {
        item.speed_ = (item.received_ - running->last_bytes) * 1000000 / (now - running->last_us);
        running->last_us = now;
        running->last_bytes = item.received_;
    }
    const auto state = params.value("state", "inProgress");
    if (state == "completed") return finish(*running, true, false);
    if (state == "canceled") return finish(*running, false, true);
    // Progress reaches the client at most every 100 ms: a fast download is not slowed by its reports.
    if (now - running->last_report_us < 100000) return;
    running->last_report_us = now;
    report(*running);
}

void ProcessDownloads::finish(Running& running, bool complete, bool canceled) {
    auto keep = running_[running.guid]; // the map may hold the last reference
    running_.erase(running.guid);
    auto& item = *running.item;
    const auto staged = staging_ / running.guid;
    log::debug("[engine] download {} ended in Chromium", item.id_);
    if (complete) {
        auto moved = names_->move_download_into_place(staged, running.target.parent_path(),
                                                     running.target.filename().string());
        if (moved) {
            const auto path = running.target.parent_path() / *moved;
            item.full_path_ = path.string();
            if (account_uid_ && ::geteuid() != *account_uid_) (void)!::chown(path.c_str(), ::geteuid(), ::getegid());
            item.complete_ = true;
            if (item.total_ < 0) item.total_ = item.received_;
        } else {
            log::warn("[engine] a finished download could not be moved into place: {}", moved.error().render());
            item.interrupted_ = true;
        }
    } else {
        item.canceled_ = canceled;
        item.interrupted_ = !canceled;
        std::error_code ec;
        fs::remove(staged, ec);
    }
    item.speed_ = 0;
    item.end_us_ = services_now_us() + kUnixTo1601Us;
    // The target's name was reserved by whoever chose it; it is free again once the download ended.
    names_->release_download_name(running.target.parent_path(), running.target.filename().string());
    report(running);
}

void ProcessDownloads::report(Running& running) {
    running.client->on_download_updated(running.browser, Ref<DownloadItem>(running.item), running.callback);
}

void ProcessDownloads::on_ended() {
    auto all = std::exchange(running_, {});
    for (auto& [guid, running] : all) {
        running_[guid] = running;
        finish(*running, false, false);
    }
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
