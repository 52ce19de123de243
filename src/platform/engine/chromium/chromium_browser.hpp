#pragma once

// A page target of a browser process as the engine's browser, with its host, frame, view, window
// and request context. Main thread only, as the process's maps that hold them: its members check
// the process's main-thread checker.

#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/chromium/chromium_page_services.hpp"
#include "platform/engine/chromium/chromium_page_state.hpp"
#include "platform/engine/chromium/chromium_process.hpp"
#include "platform/engine/plain_objects.hpp"

namespace merivane::platform::engine::chromium {

class ChromiumBrowser final : public ServicedPage {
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
    void navigate(std::string_view url);
    // A download's navigation waits for the page's first one: started meanwhile, either could
    // cancel the other.
    void first_navigation_ended();
    void evaluate(std::string_view code) { call("Runtime.evaluate", {{"expression", code}}); }
    // The document serialised in a world of our own; a navigation meanwhile (or any failure)
    // releases the visitor unvisited.
    void source(Ref<StringVisitor> visitor);
    void close();
    void close_from_host() { close(); }
    // ---- services (chromium_services.cpp) ----
    DevtoolsSend page_send() override;
    void download_image(std::string_view url, std::uint32_t max_size, bool bypass_cache, ImageDownloaded done);
    // The page loads `url` as a download: its document response is made an attachment. One
    // navigation at a time, since a navigation cancels the one before it: the next goes once this
    // one's download began or its navigation failed.
    bool start_download(std::string_view url);
    // Document responses are held so that they can be made attachments; asked with the first
    // download, while the page's first navigation may still run.
    void enable_download_interception();
    // The Fetch patterns of what this page's requests pause for: its own origins' documents, its
    // downloads' responses, its client's request handler.
    Json fetch_patterns();
    std::vector<std::string> guarded_origins_;
    bool intercepting_ = false;
    // How often a download's navigation is made again when the engine drops it: aborted by another
    // navigation, or answered as a download whose begin never comes (seen on a loaded machine).
    static constexpr int kDownloadTries = 3;
    static constexpr std::int64_t kDownloadBeginWaitMs = 5000;
    void next_host_download();
    void drop_host_download(const std::string& address);
    // The current navigation's download will not begin: made again ahead of the queue, or dropped.
    void retry_host_download(const std::string& address, int tries, std::string_view why);
    // Whether a download of this page, at `url`, was started through the host (it is then claimed).
    bool claim_host_download(const std::string& url);
    bool has_frame(const std::string& frame_id) const { return frame_id == target_ || frames_.knows(frame_id); }
    bool has_host_download(const std::string& url) const { return std::ranges::find(host_downloads_, url) != host_downloads_.end(); }
    std::vector<std::string> host_downloads_;   // navigated, their download not begun
    std::deque<std::pair<std::string, int>> download_queue_; // not navigated yet, with their tries so far
    std::uint64_t download_attempts_ = 0; // navigations made
    std::uint64_t downloads_begun_ = 0;   // the navigation whose download began last
    bool download_navigating_ = false;
    bool download_interception_ = false; // asked
    bool interception_ready_ = false;    // answered
    bool first_navigated_ = false;
    bool closing() const override { return closing_; }
    std::string url() const { return url_; }
    bool muted = false;
    const Ref<Client>& client() const override { return client_; }
    const std::shared_ptr<ChromiumProcess>& process() const override { return process_; }
    std::optional<std::string> context_frame_url(std::int64_t context) const override {
        const auto frame = context_frames_.find(context);
        if (frame == context_frames_.end()) return std::nullopt;
        const auto* url = frames_.url(frame->second);
        if (!url) return std::nullopt;
        return *url;
    }
    const std::string& target() const { return target_; }
    // The page's window.open requests (address, whether its features set a size or position), in
    // order; each is matched with the next target it opens.
    struct WindowOpen {
        std::string url;
        bool placed = false;  // its features set a size or position
        bool gesture = false; // opened on a user's gesture
    };
    std::deque<WindowOpen> window_opens;
    // Windows the page opened without a user's gesture; past the cap they are refused.
    static constexpr int kUngesturedWindowCap = 3;
    int ungestured_windows = 0;
    // The last external-scheme address the page asked to navigate to.
    std::string requested_external;
    // The external addresses the page may still be told of at once, and since when that count has
    // grown (the engine's limits); unset until its first.
    struct ExternalAllowance {
        std::int64_t left = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::optional<ExternalAllowance> external_allowance;

    // A popup's target: its browser exists from here and runs on without a navigation of ours.
    void adopt_popup(std::string target, std::string session, std::string url);
    void run_popup();

    // Creates a page target on about:blank, which the process's auto-attach holds paused with a
    // session; reports the browser, then opens `url` and lets the page run. So whatever the client
    // sends in its report (priming) precedes the first navigation.
    void start(const std::string& url, std::function<void()> created);

    // The target's auto-attached session: the browser exists for the client from here.
    void attached(std::string session, const std::string& url, const std::function<void()>& created);

    // Opens the initial address and lets the page run. While scripts the client registered in
    // its report are still unanswered the page waits for them; a navigation the client asks for
    // meanwhile (priming ends with one) replaces the initial address.
    void start();
    void run_once();

    // ---- page bridge (defined after the engine's state) ----
    void page_bridge_event(const std::string& method, const Json& params);
    void add_document_start_script(std::string source, std::string hook, std::function<void(bool)> done);
    bool capture_frame(std::function<void(bool)> done);
    // What its tab window shows (chromium_capture.cpp): the page's own frame at the window's size,
    // asked on the main loop by the browser's id and waited for by the printing thread.
    static win::WindowPainter window_painter(std::weak_ptr<ChromiumEngine::Impl> impl, std::int32_t browser_id,
                                             std::uint64_t window);
    std::map<std::int64_t, std::string> context_frames_; // execution context -> frame id
    // What the tab keeps of its page, for tests of its bounds.
    const DocumentAddresses& document_addresses() const { return document_addresses_; }
    const PageFrames& frames() const { return frames_; }
    const DocumentRequests& frame_requests() const { return frame_requests_; }

    void enable_domains();

    void on_event(const std::string& method, const Json& params);

    // The page's renderer ended: the client hears how, and the page goes.
    void crashed(int status);

    void report_closed();

    // A frame of the page in another renderer process, attached on the page's session (or on one
    // of its frames'): its sources of sound are watched too.
    void frame_attached(const std::string& session);
    bool has_frame_session(const std::string& session) const { return frame_sessions_.contains(session); }
    // Whether a player or a running audio context of the page, or of its frames, is known.
    bool may_sound() const { return may_sound_; }
    void frame_detached(const std::string& session);
    void frame_event(const std::string& session, const std::string& method, const Json& params);

private:
    static constexpr std::string_view kErrorPagePrefix = "chrome-error:";
    static constexpr std::string_view kObserverWorld = "merivane-observer";
    static constexpr std::string_view kObserverBinding = "merivaneObserve";
    static constexpr int kErrAborted = -3;
    // The loading progress reported at a load's start and when its document is parsed; 1.0 at its end.
    static constexpr double kProgressStarted = 0.1;
    static constexpr double kProgressDocumentReady = 0.6;
    static constexpr std::int64_t kCaptureWaitMs = 2000;

    static int net_error_code(std::string_view text);

    // The page's icons, read in a world of our own so the page's scripts cannot answer for it.
    void report_favicons();
    // The document's title once it is parsed, read the same way: the observer's first report may
    // come before the page's window is ours (a popup's).
    void report_document_title();
    void title_changed(std::string title);
    // Starts the title observer in the main frame's current document as well.
    void observe_document();
    // A Back or Forward the back-forward cache served (its document `loader`): its load's end.
    void restored_from_cache(const std::string& loader);

    void call(std::string_view method, Json params);
    // The Media and WebAudio domains of a session (the page's or a frame's), and its frames in
    // other processes: a player or a running audio context tells the profile's helper that the
    // page may sound.
    void watch_sound(const std::string& session, bool frames = true);
    bool sound_event(const std::string& session, const std::string& method, const Json& params);
    void sound_changed();
    // Asks the browser for the history after a commit. The commit event comes from the page's
    // renderer, so the browser may still answer with the history before it, or fail while it
    // swaps the page's document: such an answer is asked again, up to kHistoryTries times, and
    // the history stays unsettled until an answer shows the page: the browser's next report on
    // the page (its target's change once the navigation finished, or a load event) asks again.
    void refresh_history();
    void ask_history(std::uint64_t ask, int tries);
    void recheck_history();
    void take_history(const Json& entries, int current, bool shown);
    // Back and Forward go from the browser's history as it stands: a step asks it, or waits for
    // the question already asked, and is taken from the answer (`pending_step_` meanwhile); a
    // navigation asked before the answer replaces it.
    void history_step(int step);
    void take_step();
    static constexpr int kHistoryTries = 100;
    static constexpr std::int64_t kHistoryRetryMs = 20;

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
    // The main frame's latest documents' statuses by loader, for a page the cache restores.
    std::deque<std::pair<std::string, int>> document_statuses_;
    static constexpr std::size_t kKeptDocumentStatuses = 16;
    std::string title_;
    PageSounds sounds_;
    bool may_sound_ = false; // as told to the helper
    std::set<std::string> frame_sessions_;
    PageFrames frames_;                  // the main frame's address too, as its sub-frames'
    DocumentRequests document_requests_; // main-frame documents
    DocumentRequests frame_requests_;    // sub-frames' documents
    // The history begins with the first page shown: the about:blank entries the creation left
    // before it are not the tab's, whenever the browser's answer comes. They are also reset away,
    // but only while that page is the browser's last entry and nothing else was asked or started
    // since its commit: a navigation could otherwise commit first and be dropped with them.
    bool first_shown_ = false;   // a page other than about:blank was committed
    bool history_reset_ = false; // the reset was decided (sent or not)
    std::uint64_t history_asks_ = 0;         // the latest question; answers to older ones are dropped
    bool history_settled_ = true;  // an answer showed the shown document
    bool history_asking_ = false;  // the latest question's answers are still awaited
    bool history_recheck_ = false; // the page was reported on while asking
    bool history_warned_ = false;  // the shown document's unsettled history was logged
    std::uint64_t navigations_ = 0;          // navigations asked or started
    std::uint64_t navigations_at_first_ = 0; // those at the first page's commit
    DocumentAddresses document_addresses_; // the shown document's, since its commit
    int history_index_ = 0;
    int history_count_ = 0;
    int pending_step_ = 0; // entries to move once the history is answered
    std::vector<int> history_ids_;
    std::string initial_url_;
    int start_scripts_pending_ = 0; // document-start scripts registered before the page ran, unanswered
    bool ran_ = false;
    bool held_popup_ = false; // a page's window, held by auto-attach until it runs
    std::string popup_url_;
};

class ChromiumHost final : public ForwardingHost<BrowserHost, ChromiumBrowser> {
public:
    explicit ChromiumHost(Ref<ChromiumBrowser> browser) : ForwardingHost(browser), browser_(std::move(browser)) {}
    void download_image(std::string_view url, bool, std::uint32_t max_size, bool bypass_cache,
                        ImageDownloaded done) override {
        browser_->download_image(url, max_size, bypass_cache, std::move(done));
    }
    bool start_download(std::string_view url) override { return browser_->start_download(url); }
    void set_audio_muted(bool muted) override; // in the engine (chromium_extensions.cpp)
    Ref<RequestContext> request_context() override;

private:
    Ref<ChromiumBrowser> browser_;
};
using ChromiumFrame = ForwardingFrame<Frame, ChromiumBrowser>;

// A sub-frame as its load end names it: its address only.
class ChromiumSubFrame final : public Frame {
public:
    explicit ChromiumSubFrame(std::string url) : url_(std::move(url)) {}
    void load_url(std::string_view) override {}
    void execute_java_script(std::string_view, std::string_view, int) override {}
    std::string url() const override { return url_; }
    bool is_main() const override { return false; }

private:
    std::string url_;
};
using ChromiumView = ForwardingView<BrowserView, ChromiumBrowser>;

class ChromiumRequestContext final : public RequestContext {
public:
    ChromiumRequestContext(std::shared_ptr<ChromiumProcess> process, std::string profile)
        : process_(std::move(process)), profile_(std::move(profile)) {}
    // Through the profile's settings page; a name the engine does not set is refused.
    Result<> set_preference(std::string_view name, const PrefValue& value) override;
    void when_stored(std::function<void()> stored) override;
    std::string profile_id() const override { return profile_; }
    SiteSettings* site_settings() override { return process_->site_settings.get(); }
    // Ends the profile's browser process and the processes it started (chromium_launch.cpp).
    void end(std::function<void(bool ended)> ended) override;
    const std::shared_ptr<ChromiumProcess>& process() const { return process_; }

private:
    std::shared_ptr<ChromiumProcess> process_;
    std::string profile_;
};

// Mirrored into the desktop while the engine lives; a window kept past it is the engine's own alone.
class ChromiumWindow final : public PlainWindow<Window> {
public:
    ChromiumWindow(std::weak_ptr<ChromiumEngine::Impl> impl, Ref<WindowDelegate> delegate, Ref<ChromiumView> view,
                   Rect bounds, std::uint64_t handle)
        : PlainWindow(bounds, handle), impl_(std::move(impl)), delegate_(std::move(delegate)), view_(std::move(view)) {}
    void close() override;
    // A window of the desktop (chromium_window.cpp) follows these there.
    void show() override;
    void hide() override;
    void set_bounds(Rect bounds) override;
    Rect bounds() const override;
    Rect client_area_bounds_in_screen() const override { return bounds(); }

private:
    void leave_desktop(const ChromiumEngine::Impl& impl);

    std::weak_ptr<ChromiumEngine::Impl> impl_;
    Ref<WindowDelegate> delegate_;
    Ref<ChromiumView> view_;
};

} // namespace merivane::platform::engine::chromium
