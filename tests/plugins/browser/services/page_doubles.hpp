/*
 * Supplies in-memory engine objects that a test scripts through public fields and inspects through
 * recorded strings. PageBrowser owns a frame and a host, the host hands out a context, and the
 * context holds the site settings, so a test reaches them all from one page. Image downloads and
 * the settings changes that take a callback answer inside the call, unless hold is set on that
 * object; their callbacks then wait in held until the test runs them.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"

// One open page as the browser services see it through the engine interface: a main frame's URL,
// a request context with site settings and a host that downloads images as a test scripts them.
namespace merivane::browser::testing {

namespace engine = platform::engine;

class PageFrame final : public engine::Frame {
public:
    std::string address;
    // Nothing is loaded; url() gives the new address at once.
    void load_url(std::string_view url) override { address = std::string(url); }
    void execute_java_script(std::string_view, std::string_view, int) override {}
    std::string url() const override { return address; }
};

// Content settings kept per URL; every call recorded as "set url type value", "list url",
// "clear url".
class PageSiteSettings final : public engine::SiteSettings {
public:
    std::vector<std::string> calls;
    // The outer optional lets a test answer with no list at all, the inner one with a gap inside
    // the list. The default is an empty list, which is a valid answer.
    std::optional<std::vector<std::optional<engine::ContentSettingRecord>>> listing =
        std::vector<std::optional<engine::ContentSettingRecord>>{};
    void set_content_setting(std::string_view requesting, std::string_view top, int type, int value) override {
        calls.push_back("set " + std::string(requesting) + " " + std::string(top) + " " + std::to_string(type) + " " +
                        std::to_string(value));
    }
    // Returns the scripted listing whatever was set or cleared before, so a test that expects a
    // change to show up has to edit listing itself.
    std::optional<std::vector<std::optional<engine::ContentSettingRecord>>> site_permissions(std::string_view url) override {
        calls.push_back("list " + std::string(url));
        return listing;
    }
    void clear_site_permissions(std::string_view url) override { calls.push_back("clear " + std::string(url)); }
    // The change is recorded before the callback is run or held. With hold set, a test therefore
    // sees the "set" entry while the caller is still waiting for completion.
    void set_content_setting_then(std::string_view requesting, std::string_view top, int type, int value,
                                  std::function<void()> done) override {
        set_content_setting(requesting, top, type, value);
        if (hold) held.push_back(std::move(done));
        else done();
    }
    void clear_site_permissions_then(std::string_view url, std::function<void()> done) override {
        clear_site_permissions(url);
        if (hold) held.push_back(std::move(done));
        else done();
    }
    // Types count as supported unless a test puts them in unkept.
    bool has_content_setting(int type) const override { return !unkept.contains(type); }
    bool hold = false;                       // changes wait for the test to release them
    std::vector<std::function<void()>> held; // main thread
    std::set<int> unkept; // types the engine keeps no setting for
};

class PageContext final : public engine::RequestContext {
public:
    PageSiteSettings settings;
    bool has_settings = true;
    std::string profile_id() const override { return "default"; }
    Result<> set_preference(std::string_view, const engine::PrefValue&) override { return {}; }
    // The pointer refers to the member above, so it is valid only while this context lives. A null
    // stands for a context without site settings.
    engine::SiteSettings* site_settings() override { return has_settings ? &settings : nullptr; }
};

// The default is a status of 200 without an image, so a test can script a successful answer that
// carries no picture.
struct ScriptedImage {
    int http_status = 200;
    std::optional<engine::DecodedImage> image;
};

class PageHost final : public engine::BrowserHost {
public:
    engine::Ref<PageContext> context = engine::make_ref<PageContext>();
    std::map<std::string, ScriptedImage> images;
    std::vector<std::string> image_requests;
    std::vector<std::pair<std::string, engine::ImageDownloaded>> held; // while `hold` is set
    bool hold = false;
    void close_browser(bool) override {}
    void set_audio_muted(bool) override {}
    bool is_audio_muted() const override { return false; }
    engine::Ref<engine::RequestContext> request_context() override { return context; }
    // Records the request first, so held and failed downloads are listed too. A favicon request
    // for a.png with limit 128 and bypass reads "a.png favicon 128 bypass".
    void download_image(std::string_view url, bool is_favicon, std::uint32_t max_size, bool bypass_cache,
                        engine::ImageDownloaded done) override {
        image_requests.push_back(std::string(url) + (is_favicon ? " favicon" : "") + " " + std::to_string(max_size) +
                                 (bypass_cache ? " bypass" : ""));
        // Checked before the lookup, so a held request ignores the scripted images. The test
        // passes the URL, status and image itself when it calls the held callback.
        if (hold) {
            held.emplace_back(std::string(url), std::move(done));
            return;
        }
        auto it = images.find(std::string(url));
        // A URL without a script answers 404, so a test makes a candidate fail simply by leaving
        // it out.
        if (it == images.end()) return done(std::string(url), 404, std::nullopt);
        // The callback may start the next download before it returns, as the favicon search does
        // after a failure, so nothing here may rely on the iterator after this call.
        done(std::string(url), it->second.http_status, it->second.image);
    }
};

class PageBrowser final : public engine::Browser {
public:
    engine::Ref<PageHost> page_host = engine::make_ref<PageHost>();
    engine::Ref<PageFrame> frame = engine::make_ref<PageFrame>();
    bool has_host = true;
    // Every page starts with the same identifier. A test that must tell two pages apart has to
    // change one.
    std::int32_t id = 7;
    std::int32_t identifier() const override { return id; }
    // A null host stands for a page whose browser host is not available.
    engine::Ref<engine::BrowserHost> host() override { return has_host ? engine::Ref<engine::BrowserHost>(page_host) : nullptr; }
    engine::Ref<engine::Frame> main_frame() override { return frame; }
    bool is_loading() const override { return false; }
    bool can_go_back() const override { return false; }
    bool can_go_forward() const override { return false; }
    void go_back() override {}
    void go_forward() override {}
    void reload() override {}
    void stop_load() override {}
};

} // namespace merivane::browser::testing
