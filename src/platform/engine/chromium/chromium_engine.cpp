#include "platform/engine/chromium/chromium_engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "platform/engine/chromium/chromium_services.hpp"
#include "platform/engine/plain_objects.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace merivane::platform::engine::chromium {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Records the address an external handler was asked to open; nothing is opened.
constexpr std::string_view kRecordingOpener = R"SH(#!/bin/sh
printf '%s %s\n' "${0##*/}" "$*" >> "${0%/*}/../external-requests.log"
)SH";



// A request the client's resource handler sees before it goes.
class PausedRequest final : public ResourceRequest {
public:
    PausedRequest(std::string url, int type, Json headers) : url_(std::move(url)), type_(type), headers_(std::move(headers)) {}
    std::string url() const override { return url_; }
    int resource_type() const override { return type_; }
    void set_header_by_name(std::string_view name, std::string_view value, bool overwrite) override {
        for (auto it = headers_.begin(); it != headers_.end(); ++it) {
            std::string key = it.key();
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                if (!overwrite) return;
                headers_.erase(it);
                break;
            }
        }
        headers_[std::string(name)] = std::string(value);
        changed = true;
    }
    Json header_list() const {
        Json out = Json::array();
        for (auto it = headers_.begin(); it != headers_.end(); ++it)
            if (it.value().is_string()) out.push_back({{"name", it.key()}, {"value", it.value()}});
        return out;
    }
    bool changed = false;

private:
    std::string url_;
    int type_;
    Json headers_;
};

int resource_type_number(std::string_view type, bool main_frame) {
    static const std::map<std::string_view, int> types = {
        {"Stylesheet", 2}, {"Script", 3}, {"Image", 4}, {"Font", 5}, {"Media", 8}, {"TextTrack", 6},
        {"Prefetch", 11}, {"XHR", 13}, {"Fetch", 13}, {"Ping", 14}, {"CSPViolationReport", 14},
        {"EventSource", 6}, {"Manifest", 6}, {"Other", 6}};
    if (type == "Document") return main_frame ? 0 : 1;
    auto it = types.find(type);
    return it == types.end() ? 6 : it->second;
}

class ChromiumBrowser;

// One browser process of a profile and its DevTools pipe.
struct ChromiumProcess : std::enable_shared_from_this<ChromiumProcess> {
    ChromiumEngine::Impl* impl = nullptr;
    pid_t pid = -1;
    int write_fd = -1; // under write_mutex: the main thread and the reader both write
    int read_fd = -1;
    std::mutex write_mutex;
    std::atomic<std::int64_t> next_id = 1;
    std::thread reader;
    std::vector<std::string> argv;
    // Pages whose requests pass through their client's resource handler, by session: the reader
    // answers their paused requests itself (the engine's IO thread), without the main loop.
    struct Interception {
        ChromiumBrowser* browser; // alive while listed: the browser leaves the list before it goes
        Ref<Client> client;
        std::string target;
    };
    std::mutex interception_mutex;
    std::map<std::string, Interception> interceptions;
    // Reader thread: answers a paused request of an intercepting page; false for any other message.
    bool answer_paused_request(const Json& message);
    // Any thread: writes one command, answered by no one.
    void write_command(std::string_view method, Json params, const std::string& session);
    bool write_text(std::string text);
    // Main thread only.
    std::map<std::int64_t, std::function<void(const Json& result, const Json* error)>> pending;
    std::map<std::string, Ref<ChromiumBrowser>> by_target;
    std::map<std::string, std::string> session_target;
    // Page targets held paused by auto-attach, by target id: their sessions until the creator
    // claims them (the attach event comes before the creation's answer), and waiting claims.
    std::map<std::string, std::string> unclaimed_sessions;
    std::map<std::string, std::function<void(std::string session)>> session_claims;
    // Sessions of page targets whose window the opener's client refused: every request they make fails.
    std::map<std::string, std::string> doomed_sessions; // session -> target
    std::unique_ptr<ProcessDownloads> downloads;
    std::unique_ptr<ProcessSiteSettings> site_settings;
    std::string profile_id;
    bool ended = false;

    // Calls `claimed` with the target's session once it is attached; with "" when it never is.
    void claim_session(const std::string& target, std::function<void(std::string session)> claimed);
    void on_attached(const Json& params);
    void on_popup_attached(const std::string& session, const std::string& target, const std::string& opener);
    // `fetches`: the held page is about to request an address (else it closes at once).
    void doom(const std::string& session, const std::string& target, bool fetches = true);
    void forget_target(const std::string& target);
    void send(std::string_view method, Json params, std::string session,
              std::function<void(const Json&, const Json*)> done = {});
    void on_message(const Json& message);
    void on_ended();
    void impl_post(std::move_only_function<void()> task);
    // After `delay_ms` on the main loop; false when the loop has no timers.
    bool impl_post_delayed(std::move_only_function<void()> task, std::int64_t delay_ms);
};

class ChromiumBrowser final : public Browser {
public:
    ChromiumBrowser(std::shared_ptr<ChromiumProcess> process, Ref<Client> client, std::int32_t id)
        : process_(std::move(process)), client_(std::move(client)), id_(id) {}

    std::int32_t identifier() const override { return id_; }
    Ref<BrowserHost> host() override;
    Ref<Frame> main_frame() override;
    bool is_loading() const override { return loading_; }
    bool can_go_back() const override { return history_index_ > 0; }
    bool can_go_forward() const override { return history_index_ + 1 < history_count_; }
    void go_back() override { history_step(-1); }
    void go_forward() override { history_step(1); }
    void reload() override { call("Page.reload", Json::object()); }
    void stop_load() override { call("Page.stopLoading", Json::object()); }

    // The first navigation lets the held page run.
    void navigate(std::string_view url) {
        if (!session_.empty() && !closed_) {
            Ref<ChromiumBrowser> self(this);
            process_->send("Page.navigate", {{"url", url}}, session_,
                           [self](const Json&, const Json*) { self->first_navigation_ended(); });
        }
        run_once();
    }
    // A download's navigation waits for the page's first one: started meanwhile, either could
    // cancel the other.
    void first_navigation_ended() {
        if (std::exchange(first_navigated_, true) || closed_) return;
        if (!download_navigating_) next_host_download();
    }
    void evaluate(std::string_view code) { call("Runtime.evaluate", {{"expression", code}}); }
    // The document serialised in a world of our own; a navigation meanwhile (or any failure)
    // releases the visitor unvisited.
    void source(Ref<StringVisitor> visitor) {
        if (session_.empty() || closed_) return;
        Ref<ChromiumBrowser> self(this);
        process_->send(
            "Page.createIsolatedWorld", {{"frameId", target_}, {"worldName", "merivane-source"}}, session_,
            [self, visitor](const Json& r, const Json* error) mutable {
                if (error || !r.contains("executionContextId") || self->closed_) return;
                self->process_->send(
                    "Runtime.evaluate",
                    {{"expression", "new XMLSerializer().serializeToString(document)"},
                     {"contextId", r["executionContextId"]},
                     {"returnByValue", true}},
                    self->session_, [visitor](const Json& e, const Json* failed) mutable {
                        if (failed || !e.contains("result") || e.contains("exceptionDetails")) return;
                        const auto& value = e["result"].contains("value") ? e["result"]["value"] : Json();
                        if (value.is_string()) visitor->visit(value.get<std::string>());
                    });
            });
    }
    void close() {
        if (closing_) return;
        closing_ = true;
        if (target_.empty()) {
            report_closed();
            return;
        }
        // The answer ends the browser for the store; the page's own destruction may come later
        // (or, while it still navigates, not be reported at all).
        Ref<ChromiumBrowser> self(this);
        process_->send("Target.closeTarget", {{"targetId", target_}}, "",
                       [self](const Json&, const Json*) { self->report_closed(); });
    }
    void close_from_host() { close(); }
    // ---- services (chromium_services.cpp) ----
    DevtoolsSend page_send() {
        Ref<ChromiumBrowser> self(this);
        return [self](std::string_view method, Json params, DevtoolsReply done) {
            if (self->session_.empty() || self->closed_) {
                const Json error = {{"message", "the page has closed"}};
                if (done) done(Json::object(), &error);
                return;
            }
            self->process_->send(method, std::move(params), self->session_, std::move(done));
        };
    }
    void download_image(std::string_view url, std::uint32_t max_size, bool bypass_cache, ImageDownloaded done) {
        download_page_image(page_send(), target_, std::string(url), max_size, bypass_cache, std::move(done));
    }
    // The page loads `url` as a download: its document response is made an attachment. One
    // navigation at a time, since a navigation cancels the one before it: the next goes once this
    // one's download began or its navigation failed.
    bool start_download(std::string_view url) {
        if (session_.empty() || closed_ || closing_) return false;
        download_queue_.push_back({std::string(url), 0});
        enable_download_interception();
        if (!download_navigating_) next_host_download();
        return true;
    }
    // Document responses are held so that they can be made attachments; asked with the first
    // download, while the page's first navigation may still run.
    void enable_download_interception() {
        if (std::exchange(download_interception_, true)) return;
        Json patterns = Json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}}});
        if (auto handler = client_->get_resource_request_handler(Ref<Browser>(this)); handler && handler->intercepts())
            patterns.push_back({{"urlPattern", "*"}, {"requestStage", "Request"}});
        Ref<ChromiumBrowser> self(this);
        process_->send("Fetch.enable", {{"patterns", std::move(patterns)}}, session_, [self](const Json&, const Json*) {
            self->interception_ready_ = true;
            if (!self->download_navigating_) self->next_host_download();
        });
    }
    // How often a download's navigation is made again when the engine drops it: aborted by another
    // navigation, or answered as a download whose begin never comes (seen on a loaded machine).
    static constexpr int kDownloadTries = 3;
    static constexpr std::int64_t kDownloadBeginWaitMs = 5000;
    void next_host_download() {
        if (download_queue_.empty() || closed_ || !first_navigated_ || !interception_ready_) {
            download_navigating_ = false;
            return;
        }
        download_navigating_ = true;
        auto [address, tries] = std::move(download_queue_.front());
        download_queue_.pop_front();
        host_downloads_.push_back(address);
        const auto attempt = ++download_attempts_;
        Ref<ChromiumBrowser> self(this);
        log::debug("[engine] download navigation to {}", address);
        process_->send(
            "Page.navigate", {{"url", address}}, self->session_,
            [self, address, tries, attempt](const Json& r, const Json* error) {
                const auto text = r.value("errorText", "");
                // An engine that does not say whether it became a download answers a download's
                // navigation as aborted.
                const bool download = r.contains("isDownload") ? r.value("isDownload", false)
                                                               : !error && (text.empty() || text == "net::ERR_ABORTED");
                if (self->closed_ || self->downloads_begun_ >= attempt) return;
                if (!error && download) {
                    self->process_->impl_post_delayed(
                        [self, address, tries, attempt] {
                            if (self->closed_ || self->downloads_begun_ >= attempt) return;
                            self->retry_host_download(address, tries, "its download did not begin");
                        },
                        kDownloadBeginWaitMs);
                    return; // the download's begin moves the queue on
                }
                if (!error && text == "net::ERR_ABORTED") return self->retry_host_download(address, tries, "aborted");
                log::warn("[engine] a download's address did not load: {}",
                             error ? "no answer" : text.empty() ? "it is not a download" : text);
                self->drop_host_download(address);
                self->next_host_download();
            });
    }
    void drop_host_download(const std::string& address) {
        if (auto it = std::ranges::find(host_downloads_, address); it != host_downloads_.end()) host_downloads_.erase(it);
    }
    // The current navigation's download will not begin: made again ahead of the queue, or dropped.
    void retry_host_download(const std::string& address, int tries, std::string_view why) {
        drop_host_download(address);
        if (tries + 1 < kDownloadTries) {
            log::warn("[engine] a download's navigation was dropped ({}); navigating again", why);
            download_queue_.push_front({address, tries + 1});
        } else {
            log::warn("[engine] a download's navigation was dropped ({}) {} times; giving it up", why, kDownloadTries);
        }
        next_host_download();
    }
    // Whether a download of this page, at `url`, was started through the host (it is then claimed).
    bool claim_host_download(const std::string& url) {
        auto it = std::ranges::find(host_downloads_, url);
        if (it == host_downloads_.end()) {
            if (host_downloads_.empty()) return false;
            it = host_downloads_.begin(); // redirected: the oldest one
        }
        host_downloads_.erase(it);
        downloads_begun_ = download_attempts_;
        Ref<ChromiumBrowser> self(this);
        process_->impl_post([self] { self->next_host_download(); });
        return true;
    }
    bool has_frame(const std::string& frame_id) const { return frame_id == target_ || frame_urls_.contains(frame_id); }
    bool has_host_download(const std::string& url) const { return std::ranges::find(host_downloads_, url) != host_downloads_.end(); }
    std::vector<std::string> host_downloads_;   // navigated, their download not begun
    std::deque<std::pair<std::string, int>> download_queue_; // not navigated yet, with their tries so far
    std::uint64_t download_attempts_ = 0; // navigations made
    std::uint64_t downloads_begun_ = 0;   // the navigation whose download began last
    bool download_navigating_ = false;
    bool download_interception_ = false; // asked
    bool interception_ready_ = false;    // answered
    bool first_navigated_ = false;
    bool closing() const { return closing_; }
    std::string url() const { return url_; }
    bool muted = false;
    const Ref<Client>& client() const { return client_; }
    const std::shared_ptr<ChromiumProcess>& process() const { return process_; }
    const std::string& target() const { return target_; }
    // The page's window.open requests (address, whether its features set a size or position), in
    // order; each is matched with the next target it opens.
    std::deque<std::pair<std::string, bool>> window_opens;
    // The last external-scheme address the page asked to navigate to.
    std::string requested_external;

    // A popup's target: its browser exists from here and runs on without a navigation of ours.
    void adopt_popup(std::string target, std::string session) {
        target_ = std::move(target);
        session_ = std::move(session);
        process_->by_target[target_] = Ref<ChromiumBrowser>(this);
        process_->session_target[session_] = target_;
    }
    void run_popup() {
        if (closing_) return;
        client_->on_after_created(Ref<Browser>(this));
        if (closing_) return;
        enable_domains();
        run_once();
    }

    // Creates a page target on about:blank, which the process's auto-attach holds paused with a
    // session; reports the browser, then opens `url` and lets the page run. So whatever the client
    // sends in its report (priming) precedes the first navigation.
    void start(const std::string& url, std::function<void()> created) {
        Ref<ChromiumBrowser> self(this);
        process_->send("Target.createTarget", {{"url", "about:blank"}}, "",
                       [self, url, created](const Json& result, const Json* error) {
                           if (error || !result.contains("targetId") || !result["targetId"].is_string())
                               return self->report_closed();
                           self->target_ = result["targetId"].get<std::string>();
                           self->process_->by_target[self->target_] = self;
                           self->process_->claim_session(self->target_, [self, url, created](std::string session) {
                               self->attached(std::move(session), url, created);
                           });
                       });
    }

    // The target's auto-attached session: the browser exists for the client from here.
    void attached(std::string session, const std::string& url, const std::function<void()>& created) {
        if (session.empty()) return close();
        session_ = std::move(session);
        process_->session_target[session_] = target_;
        created();
        if (closing_) return;
        initial_url_ = url;
        client_->on_after_created(Ref<Browser>(this));
        if (closing_) return;
        enable_domains();
        if (start_scripts_pending_ == 0) start();
    }

    // Opens the initial address and lets the page run. While scripts the client registered in
    // its report are still unanswered the page waits for them; a navigation the client asks for
    // meanwhile (priming ends with one) replaces the initial address.
    void start() {
        if (ran_) return;
        navigate(initial_url_);
    }
    void run_once() {
        if (session_.empty() || closed_ || std::exchange(ran_, true)) return;
        call("Runtime.runIfWaitingForDebugger", Json::object());
    }

    // ---- page bridge (defined after the engine's state) ----
    void page_bridge_event(const std::string& method, const Json& params);
    void add_document_start_script(std::string source, std::string hook, std::function<void(bool)> done);
    bool capture_frame(std::function<void(bool)> done);
    std::map<std::int64_t, std::string> context_frames_; // execution context -> frame id
    std::map<std::string, std::string> frame_urls_;      // frame id -> address


    void enable_domains() {
        // The title observer lives in a world of its own; its binding exists only there, so the
        // page's scripts can neither call it nor see it.
        call("Runtime.addBinding", {{"name", kObserverBinding}, {"executionContextName", kObserverWorld}});
        call("Page.addScriptToEvaluateOnNewDocument", {{"source", kTitleObserverScript}, {"worldName", kObserverWorld}});
        call("Runtime.enable", Json::object());
        call("Page.enable", Json::object());
        call("Inspector.enable", Json::object());
        call("Network.enable", Json::object());
        // Requests pass through the client only while it has something to change.
        if (auto handler = client_->get_resource_request_handler(Ref<Browser>(this)); handler && handler->intercepts()) {
            {
                std::lock_guard lock(process_->interception_mutex);
                process_->interceptions[session_] = {this, client_, target_};
            }
            call("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}});
        }
    }

    void on_event(const std::string& method, const Json& params) {
        if (closed_) return;
        page_bridge_event(method, params);
        if (method == "Page.frameStartedLoading" && params.value("frameId", "") == target_) {
            loading_ = true;
            client_->on_load_start(Ref<Browser>(this), main_frame());
            client_->on_loading_state_change(Ref<Browser>(this), true, can_go_back(), can_go_forward());
        } else if (method == "Page.frameNavigated" && params.contains("frame") && !params["frame"].contains("parentId")) {
            const auto url = params["frame"].value("url", "");
            if (url.starts_with(kErrorPagePrefix)) return; // the engine's error page: the error was reported
            url_ = url;
            client_->on_address_change(Ref<Browser>(this), main_frame(), url_);
            refresh_history();
        } else if (method == "Inspector.targetCrashed") {
            crashed(2);
        } else if (method == "Page.loadEventFired") {
            loading_ = false;
            if (!url_.starts_with(kErrorPagePrefix) && !failed_) {
                client_->on_load_end(Ref<Browser>(this), main_frame(), document_status_);
                report_favicons();
            }
            failed_ = false;
            client_->on_loading_state_change(Ref<Browser>(this), false, can_go_back(), can_go_forward());
        } else if (method == "Runtime.bindingCalled" && params.value("name", "") == kObserverBinding) {
            auto report = Json::parse(params.value("payload", ""), nullptr, false);
            if (!report.is_object() || !report.contains("title") || !report["title"].is_string()) return;
            auto title = report["title"].get<std::string>();
            if (title.empty() || title == title_) return;
            title_ = std::move(title);
            client_->on_title_change(Ref<Browser>(this), title_);
        } else if (method == "Network.requestWillBeSent" && params.value("type", "") == "Document" &&
                   params.value("frameId", "") == target_) {
            document_requests_[params.value("requestId", "")] = params.contains("request") ? params["request"].value("url", "") : "";
        } else if (method == "Network.responseReceived" && params.value("type", "") == "Document" &&
                   params.value("frameId", "") == target_ && params.contains("response")) {
            document_status_ = params["response"].value("status", 200);
        } else if (method == "Network.loadingFailed" && params.value("type", "") == "Document") {
            auto it = document_requests_.find(params.value("requestId", ""));
            if (it == document_requests_.end()) return;
            const auto failed_url = it->second;
            document_requests_.erase(it);
            const auto text = params.value("errorText", "");
            const int code = params.value("canceled", false) ? kErrAborted : net_error_code(text);
            if (code != kErrAborted) failed_ = true;
            client_->on_load_error(Ref<Browser>(this), main_frame(), code, text, failed_url);
        } else if (method == "Network.loadingFinished") {
            document_requests_.erase(params.value("requestId", ""));
        } else if (method == "Page.windowOpen") {
            bool placed = false;
            if (params.contains("windowFeatures") && params["windowFeatures"].is_array())
                for (const auto& f : params["windowFeatures"])
                    if (f.is_string())
                        for (const char* key : {"width=", "height=", "left=", "top=", "screenx=", "screeny="})
                            if (f.get<std::string>().starts_with(key)) placed = true;
            window_opens.emplace_back(params.value("url", ""), placed);
        } else if (method == "Page.frameRequestedNavigation") {
            const auto url = params.value("url", "");
            if (!url.starts_with("http:") && !url.starts_with("https:") && !url.starts_with("about:"))
                requested_external = url;
        }
    }

    // The page's renderer ended: the client hears how, and the page goes.
    void crashed(int status) {
        if (closed_) return;
        client_->on_render_process_terminated(Ref<Browser>(this), status);
        close();
    }

    void report_closed() {
        if (closed_) return;
        closed_ = true;
        closing_ = true;
        Ref<ChromiumBrowser> self(this); // the maps may hold the last reference
        if (!session_.empty()) {
            std::optional<ChromiumProcess::Interception> gone; // its client reference drops here, unlocked
            std::lock_guard lock(process_->interception_mutex);
            if (auto it = process_->interceptions.find(session_); it != process_->interceptions.end()) {
                gone = std::move(it->second);
                process_->interceptions.erase(it);
            }
        }
        if (!target_.empty()) process_->by_target.erase(target_);
        if (!session_.empty()) process_->session_target.erase(session_);
        if (client_) client_->on_before_close(Ref<Browser>(this));
        client_.reset();
    }

private:
    static constexpr std::string_view kErrorPagePrefix = "chrome-error:";
    static constexpr std::string_view kObserverWorld = "merivane-observer";
    static constexpr std::string_view kObserverBinding = "merivaneObserve";
    // Reports the document's title whenever it changes.
    static constexpr std::string_view kTitleObserverScript = R"JS((() => {
  const report = globalThis.merivaneObserve;
  if (typeof report !== 'function') return;
  let last = null;
  const check = () => {
    const title = document.title;
    if (title === last) return;
    last = title;
    report(JSON.stringify({ title }));
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
  document.addEventListener('DOMContentLoaded', check);
})();)JS";
    static constexpr int kErrAborted = -3;

    static int net_error_code(std::string_view text) {
        static const std::map<std::string_view, int> codes = {
            {"net::ERR_FAILED", -2},
            {"net::ERR_ABORTED", -3},
            {"net::ERR_TIMED_OUT", -7},
            {"net::ERR_BLOCKED_BY_CLIENT", -20},
            {"net::ERR_CONNECTION_CLOSED", -100},
            {"net::ERR_CONNECTION_RESET", -101},
            {"net::ERR_CONNECTION_REFUSED", -102},
            {"net::ERR_NAME_NOT_RESOLVED", -105},
            {"net::ERR_INTERNET_DISCONNECTED", -106},
            {"net::ERR_ADDRESS_UNREACHABLE", -109},
            {"net::ERR_CERT_AUTHORITY_INVALID", -202},
        };
        auto it = codes.find(text);
        return it == codes.end() ? -2 : it->second;
    }


    // The page's icons, read in a world of our own so the page's scripts cannot answer for it.
    void report_favicons() {
        Ref<ChromiumBrowser> self(this);
        process_->send("Page.createIsolatedWorld", {{"frameId", target_}, {"worldName", "merivane-favicons"}}, session_,
                       [self](const Json& r, const Json* error) {
                           if (error || !r.contains("executionContextId") || self->closed_) return;
                           self->process_->send(
                               "Runtime.evaluate",
                               {{"expression", "Array.from(document.querySelectorAll('link[rel~=\"icon\" i]'), l => l.href)"
                                               ".concat([new URL('/favicon.ico', location.href).href])"},
                                {"contextId", r["executionContextId"]},
                                {"returnByValue", true}},
                               self->session_, [self](const Json& e, const Json* failed) {
                                   if (failed || self->closed_ || !e.contains("result")) return;
                                   const auto& value = e["result"].contains("value") ? e["result"]["value"] : Json();
                                   if (!value.is_array()) return;
                                   std::vector<std::string> urls;
                                   for (const auto& v : value)
                                       if (v.is_string()) urls.push_back(v.get<std::string>());
                                   self->client_->on_favicon_urlchange(Ref<Browser>(self), std::move(urls));
                               });
                       });
    }

    void call(std::string_view method, Json params) {
        if (session_.empty() || closed_) return;
        process_->send(method, std::move(params), session_);
    }
    void refresh_history() {
        Ref<ChromiumBrowser> self(this);
        process_->send("Page.getNavigationHistory", Json::object(), session_, [self](const Json& r, const Json* error) {
            if (error) return;
            self->history_index_ = r.value("currentIndex", 0);
            self->history_count_ = r.contains("entries") ? static_cast<int>(r["entries"].size()) : 0;
            self->history_ids_.clear();
            if (r.contains("entries"))
                for (const auto& e : r["entries"]) self->history_ids_.push_back(e.value("id", 0));
        });
    }
    void history_step(int step) {
        const int target = history_index_ + step;
        if (target < 0 || target >= static_cast<int>(history_ids_.size())) return;
        call("Page.navigateToHistoryEntry", {{"entryId", history_ids_[target]}});
    }

    std::shared_ptr<ChromiumProcess> process_;
    Ref<Client> client_;
    std::int32_t id_;
    std::string target_;
    std::string session_;
    std::string url_;
    bool loading_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool failed_ = false;
    int document_status_ = 200;
    std::string title_;
    std::map<std::string, std::string> document_requests_; // request id -> address, main-frame documents
    int history_index_ = 0;
    int history_count_ = 0;
    std::vector<int> history_ids_;
    std::string initial_url_;
    int start_scripts_pending_ = 0; // document-start scripts registered before the page ran, unanswered
    bool ran_ = false;
};

class ChromiumHost final : public ForwardingHost<BrowserHost, ChromiumBrowser> {
public:
    explicit ChromiumHost(Ref<ChromiumBrowser> browser) : ForwardingHost(browser), browser_(std::move(browser)) {}
    void download_image(std::string_view url, bool, std::uint32_t max_size, bool bypass_cache,
                        ImageDownloaded done) override {
        browser_->download_image(url, max_size, bypass_cache, std::move(done));
    }
    bool start_download(std::string_view url) override { return browser_->start_download(url); }
    Ref<RequestContext> request_context() override;

private:
    Ref<ChromiumBrowser> browser_;
};
using ChromiumFrame = ForwardingFrame<Frame, ChromiumBrowser>;
using ChromiumView = ForwardingView<BrowserView, ChromiumBrowser>;

Ref<BrowserHost> ChromiumBrowser::host() { return Ref<BrowserHost>(new ChromiumHost(Ref<ChromiumBrowser>(this))); }
Ref<Frame> ChromiumBrowser::main_frame() {
    if (closing_) return {};
    return Ref<Frame>(new ChromiumFrame(Ref<ChromiumBrowser>(this)));
}

class ChromiumRequestContext final : public RequestContext {
public:
    ChromiumRequestContext(std::shared_ptr<ChromiumProcess> process, std::string profile)
        : process_(std::move(process)), profile_(std::move(profile)) {}
    // DevTools has no preference store: every name is one this engine does not know.
    Result<> set_preference(std::string_view name, const PrefValue&) override {
        return fail(fmt::format("Unknown preference: {} cannot be set over DevTools", name));
    }
    std::string profile_id() const override { return profile_; }
    SiteSettings* site_settings() override { return process_->site_settings.get(); }
    const std::shared_ptr<ChromiumProcess>& process() const { return process_; }

private:
    std::shared_ptr<ChromiumProcess> process_;
    std::string profile_;
};

Ref<RequestContext> ChromiumHost::request_context() {
    auto process = browser_->process();
    return Ref<RequestContext>(new ChromiumRequestContext(process, process->profile_id));
}

} // namespace

struct ChromiumEngine::Impl {
    ChromiumOptions options;
    std::optional<process::RunAs> account; // set when the program is root
    fs::path engine_dir;                   // HOME and the private PATH
    mutable std::mutex mutex;              // processes
    std::vector<std::shared_ptr<ChromiumProcess>> processes;
    std::int32_t next_browser_id = 1;
    std::uint64_t next_window_handle = 0x10000;
    bool shut = false;
    // The recording opener's log, followed by a thread of its own until shut_down.
    std::thread opener_watch;
    int opener_watch_stop[2] = {-1, -1};

    bool post(std::move_only_function<void()> task) const { return options.post_main(std::move(task)); }
    std::function<void(const Engine::PagePost&)> page_posts; // main thread
    // An address the recording opener was handed (main loop): the browser that asked for it, else
    // any, hears its protocol execution and launch.
    void external_address_recorded(const std::string& url);
    void watch_opener_log();
};

// ---- page bridge ----
// The hook is a DevTools binding added before the page runs: its calls name the execution context,
// whose frame the engine reported when the context was made, so a page cannot pass for another frame.
void ChromiumBrowser::add_document_start_script(std::string source, std::string hook, std::function<void(bool)> done) {
    if (session_.empty() || closed_) return done(false);
    call("Runtime.enable", Json::object());
    call("Runtime.addBinding", {{"name", hook}});
    const bool holds_start = !ran_;
    if (holds_start) ++start_scripts_pending_;
    Ref<ChromiumBrowser> self(this);
    process_->send("Page.addScriptToEvaluateOnNewDocument", {{"source", std::move(source)}}, session_,
                   [self, holds_start, done = std::move(done)](const Json&, const Json* error) {
                       done(error == nullptr);
                       if (holds_start && --self->start_scripts_pending_ == 0 && !self->closed_) self->start();
                   });
}

// The picture itself is never read: an answer with data proves a painted frame.
bool ChromiumBrowser::capture_frame(std::function<void(bool)> done) {
    if (session_.empty() || closed_) return false;
    process_->send("Page.captureScreenshot",
                   {{"format", "jpeg"}, {"quality", 1}, {"optimizeForSpeed", true}, {"fromSurface", false}}, session_,
                   [done = std::move(done)](const Json& r, const Json* error) { done(!error && r.contains("data")); });
    return true;
}

void ChromiumBrowser::page_bridge_event(const std::string& method, const Json& params) {
    if (method == "Runtime.executionContextCreated" && params.contains("context")) {
        const auto& context = params["context"];
        const auto& aux = context.contains("auxData") ? context["auxData"] : Json::object();
        if (context.contains("id") && context["id"].is_number_integer() && aux.contains("frameId") && aux["frameId"].is_string())
            context_frames_[context["id"].get<std::int64_t>()] = aux["frameId"].get<std::string>();
    } else if (method == "Runtime.executionContextDestroyed" && params.contains("executionContextId") &&
               params["executionContextId"].is_number_integer()) {
        context_frames_.erase(params["executionContextId"].get<std::int64_t>());
    } else if (method == "Runtime.executionContextsCleared") {
        context_frames_.clear();
    } else if (method == "Page.frameNavigated" && params.contains("frame") && params["frame"].is_object()) {
        const auto& frame = params["frame"];
        if (frame.contains("id") && frame["id"].is_string()) frame_urls_[frame["id"].get<std::string>()] = frame.value("url", "");
    } else if (method == "Runtime.bindingCalled") {
        auto* impl = process_->impl;
        if (!impl || !impl->page_posts || !params.contains("executionContextId") ||
            !params["executionContextId"].is_number_integer() || !params.contains("payload") || !params["payload"].is_string())
            return;
        const auto frame = context_frames_.find(params["executionContextId"].get<std::int64_t>());
        if (frame == context_frames_.end()) return;
        const auto url = frame_urls_.find(frame->second);
        impl->page_posts(Engine::PagePost{.browser_id = id_,
                                          .main_frame = frame->second == target_,
                                          .frame_url = url != frame_urls_.end() ? url->second : std::string(),
                                          .name = params.value("name", ""),
                                          .args = {url != frame_urls_.end() ? url->second : std::string(),
                                                   params["payload"].get<std::string>()}});
    }
}

namespace {

class ChromiumWindow final : public PlainWindow<Window> {
public:
    ChromiumWindow(ChromiumEngine::Impl* impl, Ref<WindowDelegate> delegate, Ref<ChromiumView> view, Rect bounds,
                   std::uint64_t handle)
        : PlainWindow(bounds, handle), impl_(impl), delegate_(std::move(delegate)), view_(std::move(view)) {}
    void close() override {
        if (!mark_closed()) return;
        Ref<ChromiumWindow> self(this);
        impl_->post([self] {
            if (auto d = std::exchange(self->delegate_, {})) d->on_window_destroyed(Ref<Window>(self));
        });
        if (auto view = std::exchange(view_, {}))
            if (!view->browser_->closing()) view->browser_->close(); // the browser goes with its window
    }

private:
    ChromiumEngine::Impl* impl_;
    Ref<WindowDelegate> delegate_;
    Ref<ChromiumView> view_;
};

void ChromiumProcess::send(std::string_view method, Json params, std::string session,
                   std::function<void(const Json&, const Json*)> done) {
    if (ended) {
        if (done) {
            const Json error = {{"message", "the browser process has ended"}};
            done(Json::object(), &error);
        }
        return;
    }
    const auto id = next_id++;
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    if (done) pending[id] = std::move(done);
    if (!write_text(message.dump())) on_ended();
}

bool ChromiumProcess::write_text(std::string text) {
    text.push_back('\0');
    std::lock_guard lock(write_mutex);
    if (write_fd < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(write_fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void ChromiumProcess::write_command(std::string_view method, Json params, const std::string& session) {
    Json message = {{"id", next_id++}, {"method", method}, {"params", std::move(params)}, {"sessionId", session}};
    (void)write_text(message.dump()); // a broken pipe ends the reader, which reports the end
}

bool ChromiumProcess::answer_paused_request(const Json& message) {
    if (message.value("method", "") != "Fetch.requestPaused" || !message.contains("sessionId") ||
        !message["sessionId"].is_string() || !message.contains("params") || !message["params"].is_object())
        return false;
    const auto& session = message["sessionId"].get_ref<const std::string&>();
    const auto& params = message["params"];
    const auto id = params.value("requestId", "");
    if (params.contains("responseStatusCode")) { // a download the host started, at its response
        const int status = params.value("responseStatusCode", 0);
        log::debug("[engine] download response {}", status);
        if (status >= 300 && status < 400) {
            write_command("Fetch.continueResponse", {{"requestId", id}}, session);
            return true;
        }
        write_command("Fetch.continueResponse",
                      {{"requestId", id},
                       {"responseCode", status},
                       {"responseHeaders", attachment_response_headers(params.value("responseHeaders", Json::array()))}},
                      session);
        return true;
    }
    const Json& request = params.contains("request") && params["request"].is_object() ? params["request"] : Json::object();
    std::lock_guard lock(interception_mutex); // the browser stays listed, so alive, until the answer is out
    auto it = interceptions.find(session);
    if (it == interceptions.end()) return false;
    const auto& [browser, client, target] = it->second;
    // The browser's own reference outlives this one: the list holds it only while the tab does.
    auto handler = client->get_resource_request_handler(Ref<Browser>(browser));
    PausedRequest paused(request.value("url", ""),
                         resource_type_number(params.value("resourceType", "Other"), params.value("frameId", "") == target),
                         request.contains("headers") && request["headers"].is_object() ? request["headers"] : Json::object());
    if (handler && !handler->on_before_resource_load(paused)) {
        write_command("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
        return true;
    }
    Json next = {{"requestId", id}};
    if (paused.changed) next["headers"] = paused.header_list();
    write_command("Fetch.continueRequest", std::move(next), session);
    return true;
}

void ChromiumProcess::claim_session(const std::string& target, std::function<void(std::string session)> claimed) {
    if (auto it = unclaimed_sessions.find(target); it != unclaimed_sessions.end()) {
        auto session = std::move(it->second);
        unclaimed_sessions.erase(it);
        return claimed(std::move(session));
    }
    if (ended) return claimed({});
    session_claims[target] = std::move(claimed);
}

void ChromiumProcess::on_attached(const Json& params) {
    const auto session = params.value("sessionId", "");
    const auto& info = params.contains("targetInfo") ? params["targetInfo"] : Json::object();
    const auto target = info.value("targetId", "");
    if (session.empty() || target.empty()) return;
    if (!params.value("waitingForDebugger", false)) {
        // Not held: a window a page opened is not let run unasked.
        if (info.value("type", "") == "page" && (info.contains("openerId") || info.contains("openerFrameId"))) {
            log::warn("[engine] a page's new window was not held; closing it");
            send("Target.closeTarget", {{"targetId", target}}, "");
        }
        return; // not one of ours
    }
    if (info.value("type", "") != "page") {
        // A worker a page started: it runs on, unwatched.
        send("Runtime.runIfWaitingForDebugger", Json::object(), session);
        send("Target.detachFromTarget", {{"sessionId", session}}, "");
        return;
    }
    if (auto it = session_claims.find(target); it != session_claims.end()) {
        auto claimed = std::move(it->second);
        session_claims.erase(it);
        return claimed(session);
    }
    if (info.contains("openerId") || info.contains("openerFrameId")) {
        // A page's window.open: held paused, it has fetched nothing yet.
        return on_popup_attached(session, target, info.value("openerId", ""));
    }
    unclaimed_sessions[target] = session;
}

void ChromiumProcess::doom(const std::string& session, const std::string& target, bool fetches) {
    // Once every request it would make fails, it resumes (its opener waits for it); it closes when
    // its first request has failed, since a session that goes releases the requests it holds.
    doomed_sessions[session] = target;
    auto self = shared_from_this();
    send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}, session,
         [self, session, target, fetches](const Json&, const Json*) {
             self->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
             if (!fetches) self->send("Target.closeTarget", {{"targetId", target}}, "");
         });
}

void ChromiumProcess::on_popup_attached(const std::string& session, const std::string& target, const std::string& opener_id) {
    auto opener_it = by_target.find(opener_id);
    if (opener_it == by_target.end() || opener_it->second->closing()) return doom(session, target);
    auto opener = opener_it->second;
    std::string url;
    bool placed = false;
    if (!opener->window_opens.empty()) {
        std::tie(url, placed) = opener->window_opens.front();
        opener->window_opens.pop_front();
    }
    // A window whose features give a size or position is a popup (5); any other a new tab (3).
    const int disposition = placed ? 5 : 3;
    BrowserSettings settings;
    auto client = opener->client();
    if (!client || client->on_before_popup(Ref<Browser>(opener), opener->main_frame(),
                                           url.empty() ? std::nullopt : std::optional<std::string>(url), disposition,
                                           settings))
        return doom(session, target, !url.empty() && url != "about:blank");
    Ref<ChromiumBrowser> popup(new ChromiumBrowser(shared_from_this(), client, impl->next_browser_id++));
    popup->adopt_popup(target, session);
    Ref<ChromiumView> view(new ChromiumView(popup));
    view->created_ = true;
    if (!client->on_popup_browser_view_created(Ref<Browser>(opener), Ref<BrowserView>(view))) {
        popup->close();
        return;
    }
    popup->run_popup();
}

void ChromiumProcess::forget_target(const std::string& target) {
    unclaimed_sessions.erase(target);
    if (auto it = session_claims.find(target); it != session_claims.end()) {
        auto claimed = std::move(it->second);
        session_claims.erase(it);
        claimed({});
    }
    if (auto it = by_target.find(target); it != by_target.end()) {
        auto browser = it->second;
        browser->report_closed();
    }
}

void ChromiumProcess::on_message(const Json& message) {
    if (message.contains("id")) {
        if (!message["id"].is_number_integer()) return;
        auto it = pending.find(message["id"].get<std::int64_t>());
        if (it == pending.end()) return;
        auto done = std::move(it->second);
        pending.erase(it);
        if (message.contains("error")) done(Json::object(), &message["error"]);
        else done(message.value("result", Json::object()), nullptr);
        return;
    }
    const auto method = message.value("method", "");
    const auto& params = message.contains("params") && message["params"].is_object() ? message["params"] : Json::object();
    if (method == "Target.attachedToTarget") return on_attached(params);
    if (downloads && !message.contains("sessionId") && downloads->on_event(method, params)) return;
    if (method == "Target.targetCrashed") {
        if (auto it = by_target.find(params.value("targetId", "")); it != by_target.end()) {
            static const std::map<std::string, int> statuses = {{"crashed", 2}, {"oom", 3}, {"killed", 1}};
            auto status = statuses.find(params.value("status", ""));
            auto browser = it->second;
            browser->crashed(status == statuses.end() ? 0 : status->second);
        }
        return forget_target(params.value("targetId", ""));
    }
    if (method == "Target.detachedFromTarget" || method == "Target.targetDestroyed") {
        doomed_sessions.erase(params.value("sessionId", ""));
        return forget_target(params.value("targetId", ""));
    }
    if (method == "Target.targetInfoChanged") {
        const auto target = params.contains("targetInfo") && params["targetInfo"].is_object()
                                ? params["targetInfo"].value("targetId", "")
                                : std::string();
        if (auto it = by_target.find(target); it != by_target.end()) {
            auto keep = it->second;
            keep->on_event(method, params);
        }
        return;
    }
    if (!message.contains("sessionId") || !message["sessionId"].is_string()) return;
    if (auto doomed = doomed_sessions.find(message["sessionId"].get<std::string>());
        method == "Fetch.requestPaused" && doomed != doomed_sessions.end()) {
        auto self = shared_from_this();
        send("Fetch.failRequest", {{"requestId", params.value("requestId", "")}, {"errorReason", "BlockedByClient"}},
             doomed->first, [self, target = doomed->second](const Json&, const Json*) {
                 self->send("Target.closeTarget", {{"targetId", target}}, "");
             });
        return;
    }
    auto target = session_target.find(message["sessionId"].get<std::string>());
    if (target == session_target.end()) return;
    auto browser = by_target.find(target->second);
    if (browser != by_target.end()) {
        auto keep = browser->second;
        keep->on_event(method, params);
    }
}

void ChromiumProcess::impl_post(std::move_only_function<void()> task) {
    if (impl) impl->post(std::move(task));
}

bool ChromiumProcess::impl_post_delayed(std::move_only_function<void()> task, std::int64_t delay_ms) {
    return impl && impl->options.post_main_delayed && impl->options.post_main_delayed(std::move(task), delay_ms);
}

void ChromiumProcess::on_ended() {
    if (ended) return;
    ended = true;
    auto waiting = std::exchange(pending, {});
    const Json error = {{"message", "the browser process has ended"}};
    for (auto& [id, done] : waiting) done(Json::object(), &error);
    for (auto& [target, claimed] : std::exchange(session_claims, {})) claimed({});
    unclaimed_sessions.clear();
    if (downloads) downloads->on_ended();
    auto browsers = std::exchange(by_target, {});
    for (auto& [target, browser] : browsers) browser->report_closed();
}

// The program's own account when it is not root; else the engine account, or a failure.
Result<std::optional<process::RunAs>> chromium_engine_account() {
    if (::geteuid() != 0) return std::optional<process::RunAs>{};
    const std::string name(kEngineAccount);
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return fail(fmt::format("the browser engine does not run as root and the account {} is missing "
                                "(scripts/setup makes it)",
                                name));
    return std::optional<process::RunAs>(process::RunAs{.uid = pw.pw_uid, .gid = pw.pw_gid});
}

// A folder only the engine's account may enter.
Result<> chromium_private_folder(const fs::path& path, const std::optional<process::RunAs>& account) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", path.string(), ec.message()));
    if (::chmod(path.c_str(), 0700) != 0) return fail(fmt::format("cannot restrict {}", path.string()));
    if (account && account->uid && ::chown(path.c_str(), *account->uid, account->gid.value_or(-1)) != 0)
        return fail(fmt::format("cannot hand {} to {}", path.string(), kEngineAccount));
    return {};
}

// The parents of a folder handed to the engine account must let it pass. A parent closed to
// others gets the engine's group and search permission for that group only (0710 for a 0700
// folder): nobody else gains anything. "/" and the program's home folder are never changed.
void chromium_traversable_parents(const fs::path& folder, const process::RunAs& account) {
    if (!account.gid) return;
    const char* home_env = std::getenv("HOME");
    const fs::path home = home_env ? fs::path(home_env) : fs::path();
    for (auto p = folder.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p == home) continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) != 0) continue;
        if (st.st_gid == *account.gid && (st.st_mode & S_IXGRP) != 0) continue;
        if (st.st_uid != ::geteuid()) continue; // not ours to change
        if (::chown(p.c_str(), static_cast<uid_t>(-1), *account.gid) != 0) continue;
        ::chmod(p.c_str(), ((st.st_mode & 07777) & ~S_IRWXG) | S_IXGRP);
    }
}

} // namespace

ChromiumEngine::ChromiumEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChromiumEngine::~ChromiumEngine() { shut_down(); }

Result<std::unique_ptr<ChromiumEngine>> ChromiumEngine::create(ChromiumOptions options) {
    if (::access(options.program.c_str(), X_OK) != 0)
        return fail(fmt::format("Chromium is not installed at {}", options.program.string()));
    auto impl = std::make_shared<Impl>();
    impl->account = TRY(chromium_engine_account());
    const fs::path root = options.settings.root_cache_path.empty() ? fs::temp_directory_path() / "merivane-cef"
                                                                   : fs::path(options.settings.root_cache_path);
    impl->engine_dir = root / "Engine";
    TRY(chromium_private_folder(root, impl->account));
    TRY(chromium_private_folder(impl->engine_dir, impl->account));
    TRY(chromium_private_folder(impl->engine_dir / "bin", impl->account));
    for (const char* name : {"xdg-open", "xdg-email"}) {
        const auto path = impl->engine_dir / "bin" / name;
        std::ofstream(path, std::ios::trunc) << kRecordingOpener;
        ::chmod(path.c_str(), 0755);
    }
    {
        const auto log = impl->engine_dir / "external-requests.log";
        std::ofstream(log, std::ios::trunc).flush();
        ::chmod(log.c_str(), 0600);
        if (impl->account && impl->account->uid)
            if (::chown(log.c_str(), *impl->account->uid, impl->account->gid.value_or(-1)) != 0)
                return fail(fmt::format("cannot hand {} to {}", log.string(), kEngineAccount));
    }
    impl->options = std::move(options);
    if (!impl->options.on_main) return fail("the engine needs the main loop");
    if (::pipe2(impl->opener_watch_stop, O_CLOEXEC) != 0) return fail("cannot make the opener watch's pipe");
    impl->opener_watch = std::thread([raw = impl.get()] { raw->watch_opener_log(); });
    return std::unique_ptr<ChromiumEngine>(new ChromiumEngine(std::move(impl)));
}

bool ChromiumEngine::currently_on_ui() const { return impl_->options.on_main(); }

bool ChromiumEngine::post_task(Task* task) {
    task->add_ref(); // the engine's reference, dropped with the closure when the loop refuses it
    return impl_->post([held = Ref<Task>::adopt(task)]() mutable { held->execute(); });
}

bool ChromiumEngine::post_delayed_task(Task* task, std::int64_t delay_ms) {
    if (!impl_->options.post_main_delayed) return post_task(task);
    task->add_ref();
    return impl_->options.post_main_delayed([held = Ref<Task>::adopt(task)]() mutable { held->execute(); }, delay_ms);
}

void ChromiumEngine::create_request_context(const RequestContextSettings& settings,
                                            std::function<void(Ref<RequestContext>)> ready) {
    auto impl = impl_;
    auto fail_ready = [impl, ready] { impl->post([ready] { ready({}); }); };
    const fs::path profile_dir = settings.cache_path.empty() ? impl->engine_dir / "Profiles" / "default" : settings.cache_path;
    if (!chromium_private_folder(profile_dir, impl->account)) return fail_ready();
    if (impl->account) chromium_traversable_parents(profile_dir, *impl->account);

    int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return fail_ready();
    auto proc = std::make_shared<ChromiumProcess>();
    proc->impl = impl.get();
    proc->argv = {"--headless", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                  "--disable-popup-blocking",
                  "--user-data-dir=" + profile_dir.string()};
    for (const auto& s : impl->options.settings.command_line_args)
        proc->argv.push_back(s.value ? fmt::format("--{}={}", s.name, *s.value) : "--" + s.name);
    process::Launch launch{
        .program = impl->options.program,
        .args = proc->argv,
        .env = {"HOME=" + (impl->engine_dir).string(), "PATH=" + (impl->engine_dir / "bin").string(),
                "XDG_CONFIG_HOME=" + (impl->engine_dir / ".config").string(),
                "XDG_CACHE_HOME=" + (impl->engine_dir / ".cache").string()},
        .run_as = impl->account.value_or(process::RunAs{}),
        .output = impl->engine_dir / "chromium.log",
        .extra_fds = {to_child[0], from_child[1]},
        .parent_death_signal = SIGKILL,
    };
    auto pid = process::spawn(launch);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (!pid) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return fail_ready();
    }
    proc->pid = *pid;
    proc->write_fd = to_child[1];
    proc->read_fd = from_child[0];
    {
        std::lock_guard lock(impl->mutex);
        impl->processes.push_back(proc);
    }
    std::weak_ptr<ChromiumProcess> weak = proc;
    // The process is joined with its reader before it goes, so the reader may use it as it is.
    proc->reader = std::thread([impl, weak, raw = proc.get(), fd = proc->read_fd] {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const auto n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            // What one read brought goes to the main loop in one task, in order.
            std::vector<Json> batch;
            std::size_t begin = 0, end;
            while ((end = buffer.find('\0', begin)) != std::string::npos) {
                auto message = Json::parse(std::string_view(buffer).substr(begin, end - begin), nullptr, false);
                begin = end + 1;
                if (message.is_discarded() || raw->answer_paused_request(message)) continue;
                batch.push_back(std::move(message));
            }
            buffer.erase(0, begin);
            if (batch.empty()) continue;
            impl->post([weak, batch = std::move(batch)] {
                auto p = weak.lock();
                if (!p) return;
                for (const auto& message : batch) p->on_message(message);
            });
        }
        impl->post([weak] {
            if (auto p = weak.lock()) p->on_ended();
        });
    });
    auto context = Ref<RequestContext>(new ChromiumRequestContext(proc, settings.profile_id));
    proc->profile_id = settings.profile_id;
    std::weak_ptr<ChromiumProcess> owner = proc;
    const DevtoolsSend browser_send = [owner](std::string_view method, Json params, DevtoolsReply done) {
        if (auto p = owner.lock()) p->send(method, std::move(params), "", std::move(done));
    };
    proc->site_settings = std::make_unique<ProcessSiteSettings>(browser_send);
    // Downloads are written under their guid into a folder of the engine's, then moved into place.
    const auto staging = profile_dir / "Merivane Downloads";
    if (chromium_private_folder(staging, impl->account)) {
        proc->downloads = std::make_unique<ProcessDownloads>(
            staging, browser_send,
            [owner](const std::string& frame, const std::string& url) -> std::optional<ProcessDownloads::Page> {
                auto p = owner.lock();
                if (!p) return std::nullopt;
                // The page of the frame; only when no page has it, one that navigated to the address
                // (two pages may download the same address).
                Ref<ChromiumBrowser> found;
                for (auto& [target, browser] : p->by_target)
                    if (browser->has_frame(frame)) found = browser;
                if (!found)
                    for (auto& [target, browser] : p->by_target)
                        if (browser->has_host_download(url)) found = browser;
                if (!found || found->closing()) return std::nullopt;
                return ProcessDownloads::Page{.browser = Ref<Browser>(found),
                                              .client = found->client(),
                                              .host_started = found->claim_host_download(url)};
            },
            impl->account ? impl->account->uid : std::nullopt, impl->options.download_names);
        proc->send("Browser.setDownloadBehavior", proc->downloads->behavior(), "");
    }
    // New page targets are attached at once and held before their first navigation; a page's end
    // is its session's detachment, a crash its session's report.
    proc->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "");
    // Title changes arrive as target information.
    proc->send("Target.setDiscoverTargets", {{"discover", true}}, "");
    proc->send("Browser.getVersion", Json::object(), "", [ready, context](const Json&, const Json* error) {
        ready(error ? Ref<RequestContext>() : context);
    });
}

Ref<BrowserView> ChromiumEngine::create_browser_view(Ref<Client> client, std::string_view url, const BrowserSettings&,
                                                     Ref<RequestContext> context) {
    auto* chromium_context = dynamic_cast<ChromiumRequestContext*>(context.get());
    if (!chromium_context || chromium_context->process()->ended) return {};
    Ref<ChromiumBrowser> browser(new ChromiumBrowser(chromium_context->process(), std::move(client), impl_->next_browser_id++));
    Ref<ChromiumView> view(new ChromiumView(browser));
    browser->start(std::string(url), [view] { view->created_ = true; });
    return Ref<BrowserView>(view);
}

Ref<Window> ChromiumEngine::create_top_level_window(Ref<WindowDelegate> delegate, Ref<BrowserView> view, Rect bounds) {
    Ref<ChromiumView> chromium_view(dynamic_cast<ChromiumView*>(view.get()));
    Ref<Window> window(new ChromiumWindow(impl_.get(), delegate, std::move(chromium_view), bounds,
                                          impl_->next_window_handle++));
    if (delegate) delegate->on_window_created(window);
    return window;
}

Ref<PreferenceManager> ChromiumEngine::global_preference_manager() { return {}; }

void ChromiumEngine::set_page_post_handler(std::function<void(const PagePost&)> handler) {
    impl_->page_posts = std::move(handler);
}

void ChromiumEngine::add_document_start_script(Ref<Browser> browser, std::string source, std::string hook,
                                               std::function<void(bool)> done) {
    auto* chromium = dynamic_cast<ChromiumBrowser*>(browser.get());
    if (!chromium) return done(false);
    chromium->add_document_start_script(std::move(source), std::move(hook), std::move(done));
}

bool ChromiumEngine::capture_frame(Ref<Browser> browser, std::function<void(bool)> done) {
    auto* chromium = dynamic_cast<ChromiumBrowser*>(browser.get());
    return chromium && chromium->capture_frame(std::move(done));
}

void ChromiumEngine::Impl::watch_opener_log() {
    const auto log = engine_dir / "external-requests.log";
    const int notify = ::inotify_init1(IN_CLOEXEC);
    if (notify < 0) return;
    ::inotify_add_watch(notify, engine_dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    std::uintmax_t offset = 0;
    std::string partial;
    for (;;) {
        pollfd fds[2] = {{notify, POLLIN, 0}, {opener_watch_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        char events[4096];
        if (::read(notify, events, sizeof events) <= 0) continue;
        std::ifstream in(log, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string chunk((std::istreambuf_iterator<char>(in)), {});
        offset += chunk.size();
        partial += chunk;
        std::size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            // "<opener name> <address>"
            const auto space = line.find(' ');
            if (space == std::string::npos || space + 1 >= line.size()) continue;
            post([this, url = line.substr(space + 1)] { external_address_recorded(url); });
        }
    }
    ::close(notify);
}

void ChromiumEngine::Impl::external_address_recorded(const std::string& url) {
    std::vector<std::shared_ptr<ChromiumProcess>> all;
    {
        std::lock_guard lock(mutex);
        all = processes;
    }
    Ref<ChromiumBrowser> chosen;
    for (auto& p : all)
        for (auto& [target, browser] : p->by_target) {
            if (browser->requested_external == url) {
                chosen = browser;
                break;
            }
            if (!chosen && !browser->closing()) chosen = browser;
        }
    if (!chosen) {
        log::warn("[engine] an external address was recorded with no page left to report it");
        return;
    }
    if (chosen->requested_external == url) chosen->requested_external.clear();
    auto client = chosen->client();
    if (!client) return;
    bool allow = false;
    if (auto handler = client->get_resource_request_handler(Ref<Browser>(chosen))) handler->on_protocol_execution(url, &allow);
    if (allow) client->on_external_protocol_launched(Ref<Browser>(chosen), url);
}

void ChromiumEngine::shut_down(std::chrono::milliseconds grace) {
    if (impl_->opener_watch.joinable()) {
        const char stop = 1;
        (void)!::write(impl_->opener_watch_stop[1], &stop, 1);
        impl_->opener_watch.join();
        ::close(impl_->opener_watch_stop[0]);
        ::close(impl_->opener_watch_stop[1]);
    }
    std::vector<std::shared_ptr<ChromiumProcess>> processes;
    {
        std::lock_guard lock(impl_->mutex);
        processes.swap(impl_->processes);
    }
    for (auto& p : processes) {
        {
            std::lock_guard lock(p->write_mutex);
            ::close(p->write_fd); // Chromium ends when its pipe closes
            p->write_fd = -1;
        }
        if (!process::wait_exit(p->pid, grace)) {
            ::kill(p->pid, SIGKILL);
            process::wait_exit(p->pid, grace);
        }
        if (p->reader.joinable()) p->reader.join();
        ::close(p->read_fd);
        p->ended = true;
        p->pending.clear();
        p->by_target.clear();
    }
}

std::vector<pid_t> ChromiumEngine::browser_pids() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<pid_t> out;
    for (const auto& p : impl_->processes) out.push_back(p->pid);
    return out;
}

std::vector<std::vector<std::string>> ChromiumEngine::command_lines() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::vector<std::string>> out;
    for (const auto& p : impl_->processes) out.push_back(p->argv);
    return out;
}

} // namespace merivane::platform::engine::chromium
