/*
 * Drives one page of a Chromium process over DevTools commands: requests go out through
 * process_->send, and events come back to on_event, which turns them into client callbacks. A new
 * tab passes through start, attached, enable_domains and navigate; a popup through adopt_popup,
 * run_popup and the same enable_domains. Callbacks that use the browser capture a Ref to it and
 * test closed_, because report_closed drops the client and the map entries. Numbered history
 * questions and download attempts let a late answer be told from a current one. Client callbacks
 * may close the browser, so its state is tested again after them.
 */
#include "platform/engine/chromium/chromium_browser.hpp"

#include <algorithm>
#include <utility>

#include "platform/engine/chromium/chromium_page_services.hpp"
#include "support/json/utf8.hpp"
#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

namespace {

// Reports the document's title as it changes, at most once in 250 ms: a title set sooner waits,
// the newest in place of the one before it, until the interval is up (a page setting one in every
// task costs the engine a report an interval). The report is the title's first 4096 UTF-16 units
// at most (never half a surrogate pair), which hold at least the 4096 bytes the engine passes on.
constexpr std::string_view kTitleObserverScript = R"JS((() => {
  const report = globalThis.merivaneObserve;
  if (typeof report !== 'function') return;
  const interval = 250;
  let last = null, sent = -Infinity, timer = null;
  const send = () => {
    timer = null;
    const title = document.title;
    if (title === last) return;
    // The document's first report, made as it starts, opens no interval: the title that its parser
    // then finds goes out at once.
    if (last !== null) sent = performance.now();
    last = title;
    const high = title.length > 4096 ? title.charCodeAt(4095) : -1;
    report(JSON.stringify({ title: high < 0 ? title : title.slice(0, high >= 0xD800 && high < 0xDC00 ? 4095 : 4096) }));
  };
  // A page busy in its own tasks may hold the timer back: a change after the interval reports at once.
  const check = () => {
    const wait = sent + interval - performance.now();
    if (wait <= 0) {
      clearTimeout(timer);
      send();
    } else if (timer === null) timer = setTimeout(send, wait);
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
  document.addEventListener('DOMContentLoaded', check);
  check();
})();)JS";

static_assert(kMaxTitleBytes == 4096, "the title scripts cut at 4096 UTF-16 units, one or more bytes each");

// The title read once a document is parsed, cut as the observer cuts it.
constexpr std::string_view kTitleCutScript =
    "(t => { const high = t.length > 4096 ? t.charCodeAt(4095) : -1;"
    " return high < 0 ? t : t.slice(0, high >= 0xD800 && high < 0xDC00 ? 4095 : 4096); })";

// An address as a history entry compares: without its fragment.
std::string history_address(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }
// Whether an address is a page of the tab's history: the creation's about:blank is not.
bool history_shows_page(std::string_view url) { return !url.empty() && url != "about:blank"; }
// An entry that is not an object gives an empty address, which history_shows_page does not count
// as a page.
std::string history_entry_address(const Json& entry) {
    return entry.is_object() ? history_address(entry.value("url", "")) : std::string();
}

} // namespace

// Before a session exists this sends nothing and leaves ran_ unset, so a later call can still
// start the page. With a session, the navigation is sent ahead of run_once, so a page still held
// at its start already has its address when it is let go.
void ChromiumBrowser::navigate(std::string_view url) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::navigate");
    pending_step_ = 0; // asked later, the address wins over a Back or Forward not taken yet
    if (!session_.empty() && !closed_) {
        ++navigations_;
        Ref<ChromiumBrowser> self(this);
        // The answer is not inspected: success or error, it ends the first navigation and lets
        // queued downloads begin.
        process_->send("Page.navigate", {{"url", url}}, session_,
                       [self](const Json&, const Json*) { self->first_navigation_ended(); });
    }
    run_once();
}

void ChromiumBrowser::first_navigation_ended() {
    // The exchange lets just the first answer through. Later navigations find first_navigated_
    // already true and leave the download queue alone.
    if (std::exchange(first_navigated_, true) || closed_) return;
    if (!download_navigating_) next_host_download();
}

// Two steps: make an isolated world in the main frame, then serialize the document there, out of
// reach of the page's own scripts. The visitor is called with the text on success only; a closed
// page, an error or a script exception ends silently, so a caller must not wait for the visit.
void ChromiumBrowser::source(Ref<StringVisitor> visitor) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::source");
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

// Ends in one of three ways. With no target yet there is nothing to ask the engine, so the end is
// reported at once. A popup still held goes through doom and is reported at once too. Otherwise
// the engine is asked to close the target and its answer reports the end. Repeated calls stop at
// closing_.
void ChromiumBrowser::close() {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::close");
    if (closing_) return;
    closing_ = true;
    if (target_.empty()) {
        report_closed();
        return;
    }
    if (held_popup_ && !ran_ && !session_.empty()) {
        // A popup closed before it ran: its opener's window.open waits until it resumes, so it
        // resumes with every request answered without reaching the network, and closes then.
        process_->doom(session_, target_, !popup_url_.empty() && popup_url_ != "about:blank");
        report_closed();
        return;
    }
    // The answer ends the browser for the store; the page's own destruction may come later
    // (or, while it still navigates, not be reported at all).
    Ref<ChromiumBrowser> self(this);
    process_->send("Target.closeTarget", {{"targetId", target_}}, "",
                   [self](const Json&, const Json*) { self->report_closed(); });
}

// The returned function keeps the browser alive for as long as it is held. Once the page has
// closed it answers done immediately, inside the call, with an empty object and an error, so a
// chain of commands ends instead of waiting. The error is a local value and must not be kept by
// pointer after done returns.
DevtoolsSend ChromiumBrowser::page_send() {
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

void ChromiumBrowser::download_image(std::string_view url, std::uint32_t max_size, bool bypass_cache, ImageDownloaded done) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::download_image");
    download_page_image(page_send(), target_, std::string(url), max_size, bypass_cache, std::move(done));
}

// True means the address was queued, not that a download began. The queue moves when the first
// navigation has been answered and interception is ready; both of those answers call
// next_host_download again, so the call below may do nothing yet.
bool ChromiumBrowser::start_download(std::string_view url) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::start_download");
    if (session_.empty() || closed_ || closing_) return false;
    download_queue_.push_back({std::string(url), 0});
    enable_download_interception();
    if (!download_navigating_) next_host_download();
    return true;
}

void ChromiumBrowser::enable_download_interception() {
    // Sent once for each browser. The flag is set before fetch_patterns runs, so the list already
    // holds the Response pattern.
    if (std::exchange(download_interception_, true)) return;
    Ref<ChromiumBrowser> self(this);
    process_->send("Fetch.enable", {{"patterns", fetch_patterns()}}, session_, [self](const Json&, const Json*) {
        self->interception_ready_ = true;
        if (!self->download_navigating_) self->next_host_download();
    });
}

// Builds the whole list from the present flags, so a later Fetch.enable repeats what an earlier
// one asked for. With guarded origins and downloads on but no client interception, it holds two
// patterns: documents at the Request stage and documents at the Response stage.
Json ChromiumBrowser::fetch_patterns() {
    Json patterns = Json::array();
    // Every document request: the reader tells the own server's, under any spelling, by parsing.
    if (!guarded_origins_.empty())
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
    if (download_interception_)
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}});
    if (intercepting_) patterns.push_back({{"urlPattern", "*"}, {"requestStage", "Request"}});
    return patterns;
}

// Sends one queued address at a time. download_navigating_ stays true from here until the queue
// cannot move, and the other callers test it so that two download navigations do not overlap.
void ChromiumBrowser::next_host_download() {
    if (download_queue_.empty() || closed_ || !first_navigated_ || !interception_ready_) {
        download_navigating_ = false;
        return;
    }
    download_navigating_ = true;
    auto [address, tries] = std::move(download_queue_.front());
    download_queue_.pop_front();
    // Recorded before the navigation is sent, so claim_host_download can recognise the download
    // even if it begins before the answer arrives.
    host_downloads_.push_back(address);
    // Numbers this navigation. claim_host_download copies the latest number into downloads_begun_,
    // so after attempt 3 has begun, callbacks of attempt 3 see 3 >= 3 and stop, while attempt 4 is
    // still open.
    const auto attempt = ++download_attempts_;
    ++navigations_;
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
            // If the download has already begun, claim_host_download has posted the next step;
            // going on here would drop or repeat an address.
            if (self->closed_ || self->downloads_begun_ >= attempt) return;
            if (!error && download) {
                self->process_->impl_post_delayed(
                    [self, address, tries, attempt] {
                        // Tested again because the download may have begun, or the browser closed,
                        // during the wait. Without this an address already being downloaded would
                        // be navigated to a second time.
                        if (self->closed_ || self->downloads_begun_ >= attempt) return;
                        self->retry_host_download(address, tries, "its download did not begin");
                    },
                    kDownloadBeginWaitMs);
                return; // the download's begin moves the queue on
            }
            // An abort that was not a download is worth another try. Other failures, and an
            // address that loaded as an ordinary page, are dropped below and the queue goes on.
            if (!error && text == "net::ERR_ABORTED") return self->retry_host_download(address, tries, "aborted");
            log::warn("[engine] a download's address did not load: {}",
                         error ? "no answer" : text.empty() ? "it is not a download" : text);
            self->drop_host_download(address);
            self->next_host_download();
        });
}

// Removes one matching entry, so if the same address was recorded twice the other stays. An
// address already claimed is not found, and nothing happens.
void ChromiumBrowser::drop_host_download(const std::string& address) {
    if (auto it = std::ranges::find(host_downloads_, address); it != host_downloads_.end()) host_downloads_.erase(it);
}

// tries counts from 0, so an address is navigated to at most kDownloadTries times: with a limit of
// 3, tries 0 and 1 go again and 2 gives up. The address returns to the front of the queue to keep
// its turn, and the queue moves on in both cases.
void ChromiumBrowser::retry_host_download(const std::string& address, int tries, std::string_view why) {
    drop_host_download(address);
    if (tries + 1 < kDownloadTries) {
        log::warn("[engine] a download's navigation was dropped ({}); navigating again", why);
        download_queue_.push_front({address, tries + 1});
    } else {
        log::warn("[engine] a download's navigation was dropped ({}) {} times; giving it up", why, kDownloadTries);
    }
    next_host_download();
}

// Tells a download the program asked for from one the page began: false means no program download
// is outstanding. An exact address wins. If none matches, a redirect is assumed and the oldest
// outstanding entry is taken, so while one is outstanding a download with an unknown address is
// claimed as well.
bool ChromiumBrowser::claim_host_download(const std::string& url) {
    auto it = std::ranges::find(host_downloads_, url);
    if (it == host_downloads_.end()) {
        if (host_downloads_.empty()) return false;
        it = host_downloads_.begin(); // redirected: the oldest one
    }
    host_downloads_.erase(it);
    downloads_begun_ = download_attempts_;
    Ref<ChromiumBrowser> self(this);
    // Posted rather than called, so the next navigation starts after the caller has finished with
    // this download.
    process_->impl_post([self] { self->next_host_download(); });
    return true;
}

// Takes over a target and session that exist already and files them in the process maps, without
// telling the client or letting the page run; run_popup does that. Until then held_popup_ with
// ran_ unset makes close take its separate path.
void ChromiumBrowser::adopt_popup(std::string target, std::string session, std::string url) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::adopt_popup");
    held_popup_ = true;
    popup_url_ = std::move(url);
    target_ = std::move(target);
    session_ = std::move(session);
    process_->by_target[target_] = Ref<ChromiumBrowser>(this);
    process_->session_target[session_] = target_;
}

// The client may close the browser inside on_after_created, hence the second test. The domains are
// asked for before run_once lets the page go on.
void ChromiumBrowser::run_popup() {
    if (closing_) return;
    client_->on_after_created(Ref<Browser>(this));
    if (closing_) return;
    enable_domains();
    run_once();
}

// The target is created on about:blank, and the real address waits until the session is attached
// and the domains are on, so its load can be followed from the beginning. A failed creation is
// reported as a closed browser, and created is then not called.
void ChromiumBrowser::start(const std::string& url, std::function<void()> created) {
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

void ChromiumBrowser::attached(std::string session, const std::string& url, const std::function<void()>& created) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::attached");
    // An empty session means the attachment failed. The target exists by now, so close asks the
    // engine to end it.
    if (session.empty()) return close();
    session_ = std::move(session);
    process_->session_target[session_] = target_;
    // Runs before the client hears of the browser and before anything is loaded. Start scripts
    // added here raise start_scripts_pending_, and the test at the end of this method then leaves
    // the start to the last script's answer.
    created();
    if (closing_) return;
    initial_url_ = url;
    client_->on_after_created(Ref<Browser>(this));
    if (closing_) return;
    enable_domains();
    if (start_scripts_pending_ == 0) start();
}

void ChromiumBrowser::start() {
    // If the client navigated inside on_after_created, navigate has already set ran_, and the
    // initial address must not replace the one the client chose.
    if (ran_) return;
    navigate(initial_url_);
}

void ChromiumBrowser::run_once() {
    // The order of the tests matters: ran_ is exchanged last, so a call made before the session
    // exists does not use up the single run.
    if (session_.empty() || closed_ || std::exchange(ran_, true)) return;
    call("Runtime.runIfWaitingForDebugger", Json::object());
}

void ChromiumBrowser::enable_domains() {
    // The title observer lives in a world of its own; its binding exists only there, so the
    // page's scripts can neither call it nor see it. Runtime first: a popup's page, whose renderer
    // runs already, gets a named world's binding only once the domain is on.
    call("Runtime.enable", Json::object());
    call("Runtime.addBinding", {{"name", kObserverBinding}, {"executionContextName", kObserverWorld}});
    call("Page.addScriptToEvaluateOnNewDocument", {{"source", kTitleObserverScript}, {"worldName", kObserverWorld}});
    attach_page_services(*this);
    call("Page.enable", Json::object());
    call("Inspector.enable", Json::object());
    call("Network.enable", Json::object());
    watch_sound(session_);
    // Requests pass through the client only while it has something to change.
    if (auto handler = client_->get_resource_request_handler(Ref<Browser>(this)); handler && handler->intercepts()) {
        intercepting_ = true;
        std::lock_guard lock(process_->interception_mutex);
        process_->interceptions[session_] = {this, client_, target_};
    }
    // A page's document requests to the program's own page server are cancelled by the reader.
    if (auto impl = process_->impl.lock(); impl && impl->options.own_origins) {
        std::lock_guard lock(process_->interception_mutex);
        // Asked for once and kept for the process. If the answer was empty, the next browser asks
        // again.
        if (process_->own_origins.empty()) process_->own_origins = impl->options.own_origins();
        guarded_origins_ = process_->own_origins;
        if (!guarded_origins_.empty()) process_->guarded_sessions.insert(session_);
    }
    // Comes last because the patterns depend on the two flags set above. If the client began a
    // download inside on_after_created, the list carries its Response pattern as well.
    if (intercepting_ || !guarded_origins_.empty()) call("Fetch.enable", {{"patterns", fetch_patterns()}});
}

// Page services and then sound may consume an event, which ends its handling. The page bridge sees
// what remains without consuming it, so it has updated the frame addresses and contexts before the
// branches below use them.
void ChromiumBrowser::on_event(const std::string& method, const Json& params) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::on_event");
    if (closed_) return;
    if (page_services_event(*this, method, params)) return;
    if (sound_event(session_, method, params)) return;
    page_bridge_event(method, params);
    // The main frame is recognised by its id being equal to the target's id, here and in the
    // branches below.
    if (method == "Page.frameStartedLoading" && params.value("frameId", "") == target_) {
        ++navigations_;
        loading_ = true;
        client_->on_load_start(Ref<Browser>(this), main_frame());
        client_->on_loading_state_change(Ref<Browser>(this), true, can_go_back(), can_go_forward());
        // The callbacks above may have ended the browser, and report_closed drops client_.
        if (!closed_) client_->on_loading_progress_change(Ref<Browser>(this), kProgressStarted);
    } else if (method == "Page.frameNavigated" && params.contains("frame") && !params["frame"].contains("parentId")) {
        const auto url = params["frame"].value("url", "");
        // The left document's frames are never reported detached.
        const bool restored = params.value("type", "") == "BackForwardCacheRestore";
        for (const auto& gone : frames_.committed(target_, params["frame"].value("loaderId", ""), restored))
            frame_requests_.forget_frame(gone);
        // The left document's players and contexts are never reported gone.
        const bool crowded = sounds_.crowded(session_);
        sounds_.forget_session(session_);
        if (crowded) watch_sound(session_, false);
        sound_changed();
        // url_ and the history stay as they were, so the client keeps the address of the last real
        // document.
        if (url.starts_with(kErrorPagePrefix)) return; // the engine's error page: the error was reported
        url_ = url;
        document_addresses_.committed(url);
        // Remembers how many navigations had been counted when the first real page appeared.
        // take_history compares the number to learn whether another has begun since.
        if (!first_shown_ && history_shows_page(url)) {
            first_shown_ = true;
            navigations_at_first_ = navigations_;
        }
        client_->on_address_change(Ref<Browser>(this), main_frame(), url_);
        if (closed_) return;
        // Each commit starts a new numbered question, so answers about the document before it are
        // ignored.
        refresh_history();
        // A popup's document may commit before its renderer has the new-document scripts.
        if (held_popup_) observe_document();
        if (restored) restored_from_cache(params["frame"].value("loaderId", ""));
    } else if (method == "Page.frameStoppedLoading" && params.value("frameId", "") != target_) {
        // A sub-frame's load end, with its document's status.
        const auto frame = params.value("frameId", "");
        // Sub-frames that are unknown, have no address or show the engine's error page report no
        // load end. A frame with no recorded status counts as 200.
        const auto* url = frames_.url(frame);
        if (!url || url->empty() || url->starts_with(kErrorPagePrefix)) return;
        client_->on_load_end(Ref<Browser>(this), Ref<Frame>(new ChromiumSubFrame(*url)), frames_.status_of(frame).value_or(200));
    } else if (method == "Page.navigatedWithinDocument" && params.value("frameId", "") == target_) {
        // From here on a history entry with this address is also accepted as the shown document
        // when ask_history compares.
        document_addresses_.changed(params.value("url", ""));
    } else if (method == "Page.frameDetached") {
        // Also when the frame moved to another process: its requests end in that process's session.
        const auto frame = params.value("frameId", "");
        frames_.detached(frame);
        frame_requests_.forget_frame(frame);
    } else if (method == "Inspector.targetCrashed") {
        crashed(2);
    } else if (method == "Page.domContentEventFired") {
        recheck_history();
        // loading_ is false if the load has already ended, and progress must not step back from
        // 1.0 then.
        if (loading_) client_->on_loading_progress_change(Ref<Browser>(this), kProgressDocumentReady);
        report_document_title();
    } else if (method == "Page.loadEventFired") {
        recheck_history();
        loading_ = false;
        client_->on_loading_progress_change(Ref<Browser>(this), 1.0);
        if (closed_) return;
        // A main document that failed has had its load error, so no load end or favicons follow.
        // The mark is cleared below for the next load, and the end of loading is still reported.
        if (!url_.starts_with(kErrorPagePrefix) && !failed_) {
            client_->on_load_end(Ref<Browser>(this), main_frame(), document_status_);
            report_favicons();
        }
        failed_ = false;
        if (!closed_) client_->on_loading_state_change(Ref<Browser>(this), false, can_go_back(), can_go_forward());
    } else if (method == "Runtime.bindingCalled" && params.value("name", "") == kObserverBinding) {
        // Parsed without exceptions: malformed text gives a value that is not an object and is
        // dropped by the next line.
        auto report = Json::parse(params.value("payload", ""), nullptr, false);
        if (!report.is_object() || !report.contains("title") || !report["title"].is_string()) return;
        title_changed(report["title"].get<std::string>());
    } else if (method == "Network.requestWillBeSent" && params.value("type", "") == "Document") {
        const auto url = params.contains("request") ? params["request"].value("url", "") : "";
        // A failure event is looked up by its request id alone, so the main frame's requests and
        // the sub-frames' are kept apart here to know later whose load failed.
        const auto frame = params.value("frameId", "");
        (frame == target_ ? document_requests_ : frame_requests_).add(params.value("requestId", ""), frame, url);
    } else if (method == "Network.responseReceived" && params.value("type", "") == "Document" &&
               params.contains("response")) {
        const auto status = params["response"].value("status", 200);
        if (params.value("frameId", "") == target_) {
            document_status_ = status;
            // Kept by loader because a page restored from the back-forward cache sends no new
            // response; restored_from_cache looks its status up here. The oldest entry goes once
            // the limit is passed.
            document_statuses_.emplace_back(params.value("loaderId", ""), status);
            if (document_statuses_.size() > kKeptDocumentStatuses) document_statuses_.pop_front();
        }
        else frames_.status(params.value("frameId", ""), status);
    } else if (method == "Network.loadingFailed" && params.value("type", "") == "Document") {
        if (auto frame = frame_requests_.take(params.value("requestId", ""))) {
            // A sub-frame's document that did not load: its error, the page's load goes on.
            const auto failed_url = std::move(frame->url);
            const auto text = params.value("errorText", "");
            const int code = params.value("canceled", false) ? kErrAborted : net_error_code(text);
            client_->on_load_error(Ref<Browser>(this), Ref<Frame>(new ChromiumSubFrame(failed_url)), code, text, failed_url);
            return;
        }
        // Not every failure belongs to a request still held: one that already finished was taken
        // out, and is then ignored.
        auto request = document_requests_.take(params.value("requestId", ""));
        if (!request) return;
        const auto failed_url = std::move(request->url);
        const auto text = params.value("errorText", "");
        const int code = params.value("canceled", false) ? kErrAborted : net_error_code(text);
        // A cancelled load, as when another navigation replaces it, is reported to the client but
        // does not suppress the load end that follows.
        if (code != kErrAborted) failed_ = true;
        client_->on_load_error(Ref<Browser>(this), main_frame(), code, text, failed_url);
    } else if (method == "Network.loadingFinished") {
        // Forgets the id in both stores, since this event does not say which frame it belonged to.
        // Ids of other resources match nothing.
        document_requests_.take(params.value("requestId", ""));
        frame_requests_.take(params.value("requestId", ""));
    } else if (method == "Target.targetInfoChanged") {
        // The browser's own report, also once it finished a navigation.
        if (params.contains("targetInfo") && params["targetInfo"].is_object() &&
            params["targetInfo"].value("targetId", "") == target_)
            recheck_history();
    } else if (method == "Page.windowOpen") {
        // True if at least one feature starts with one of these keys: "width=400" counts,
        // "noopener" does not.
        bool placed = false;
        if (params.contains("windowFeatures") && params["windowFeatures"].is_array())
            for (const auto& f : params["windowFeatures"])
                if (f.is_string())
                    for (const char* key : {"width=", "height=", "left=", "top=", "screenx=", "screeny="})
                        if (f.get<std::string>().starts_with(key)) placed = true;
        window_opens.push_back({.url = params.value("url", ""), .placed = placed, .gesture = params.value("userGesture", false)});
    } else if (method == "Page.frameRequestedNavigation") {
        // Navigations the page asks for itself are counted too, so take_history does not reset the
        // history while one is starting.
        if (params.value("frameId", "") == target_) ++navigations_;
        const auto url = params.value("url", "");
        // Schemes other than these three are remembered, such as "mailto:". A later ordinary
        // navigation does not clear the value.
        if (!url.starts_with("http:") && !url.starts_with("https:") && !url.starts_with("about:"))
            requested_external = url;
    }
}

void ChromiumBrowser::crashed(int status) {
    if (closed_) return;
    // Told before close, which may report the end at once and drop the client.
    client_->on_render_process_terminated(Ref<Browser>(this), status);
    close();
}

void ChromiumBrowser::report_closed() {
    if (closed_) return;
    // Set before the callbacks below, so a call that comes back into this method, or a second
    // report of the same end, stops at the first line.
    closed_ = true;
    closing_ = true;
    Ref<ChromiumBrowser> self(this); // the maps may hold the last reference
    if (!session_.empty()) {
        // Declared before the lock, and locals are destroyed in reverse order: the mutex is
        // released first and the client reference goes after it. Code run by the client's
        // destruction can therefore take the mutex.
        std::optional<ChromiumProcess::Interception> gone; // its client reference drops here, unlocked
        std::lock_guard lock(process_->interception_mutex);
        if (auto it = process_->interceptions.find(session_); it != process_->interceptions.end()) {
            gone = std::move(it->second);
            process_->interceptions.erase(it);
        }
        process_->guarded_sessions.erase(session_);
    }
    if (!target_.empty()) process_->by_target.erase(target_);
    if (!session_.empty()) process_->session_target.erase(session_);
    // Withdraws the last report, so the helper does not go on counting a closed page as one that
    // may sound.
    if (std::exchange(may_sound_, false) && process_->helper) process_->helper->page_may_sound(target_, false);
    if (auto impl = process_->impl.lock(); impl && impl->extensions && !target_.empty()) impl->extensions->tab_closed(*this);
    // The client's last callback. client_ is empty afterwards, which is why late replies test
    // closed_ before using it.
    if (client_) client_->on_before_close(Ref<Browser>(this));
    client_.reset();
}

// Called for the page's own session and for each attached frame's session, so frames nested inside
// frames are found too. Pass false for frames when just the two sound domains have to be switched
// on again.
void ChromiumBrowser::watch_sound(const std::string& session, bool frames) {
    process_->send("Media.enable", Json::object(), session);
    process_->send("WebAudio.enable", Json::object(), session);
    if (!frames) return;
    // Frames of other sites run in processes of their own, each with its own session.
    process_->send("Target.setAutoAttach",
                   {{"autoAttach", true},
                    {"waitForDebuggerOnStart", false},
                    {"flatten", true},
                    {"filter", Json::array({{{"type", "iframe"}}})}},
                   session);
}

// Returns whether the event belonged to the sound domains, even when it changed nothing, so
// on_event passes it no further. The session says which process the sound comes from, as ids are
// tracked per session.
bool ChromiumBrowser::sound_event(const std::string& session, const std::string& method, const Json& params) {
    if (!method.starts_with("Media.") && !method.starts_with("WebAudio.")) return false;
    if (sounds_.crowded(session)) return true; // sent before the domains went off
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // heard is given each event with a steady time in milliseconds. When it returns true the
    // session is followed no further, and its domains are switched off to end the stream of
    // events.
    if (sounds_.heard(session, now.count())) {
        // What the page does is no longer followed: it may sound until its document goes.
        process_->send("Media.disable", Json::object(), session);
        process_->send("WebAudio.disable", Json::object(), session);
        sound_changed();
        return true;
    }
    if (method == "Media.playerCreated" || method == "Media.playersCreated") {
        // Players are accepted in two forms: an object with a playerId, or the id itself as a
        // string.
        const auto add = [&](const Json& player) {
            if (player.is_object() && player.contains("playerId") && player["playerId"].is_string())
                sounds_.started(session, player["playerId"].get<std::string>());
            else if (player.is_string()) sounds_.started(session, player.get<std::string>());
        };
        if (params.contains("player")) add(params["player"]);
        if (params.contains("players") && params["players"].is_array())
            for (const auto& player : params["players"]) add(player);
    } else if (method == "Media.playerEventsAdded" && params.contains("events") && params["events"].is_array()) {
        for (const auto& event : params["events"]) {
            // Each event is a JSON text of its own; only a player's end is looked for.
            if (!event.is_object() || !event.contains("value") || !event["value"].is_string() ||
                event["value"].get_ref<const std::string&>().find("kWebMediaPlayerDestroyed") == std::string::npos)
                continue;
            sounds_.stopped(session, params.value("playerId", ""));
        }
    } else if ((method == "WebAudio.contextCreated" || method == "WebAudio.contextChanged") && params.contains("context") &&
               params["context"].is_object()) {
        const auto& context = params["context"];
        const auto id = context.value("contextId", "");
        // Counts a context as sounding while it is both real-time and running. A suspended
        // context, or one that does not play in real time, is taken out again, so each change
        // event sets the state afresh.
        if (context.value("contextType", "") == "realtime" && context.value("contextState", "") == "running")
            sounds_.started(session, id);
        else sounds_.stopped(session, id);
    } else if (method == "WebAudio.contextWillBeDestroyed") {
        sounds_.stopped(session, params.value("contextId", ""));
    } else {
        return true;
    }
    sound_changed();
    return true;
}

void ChromiumBrowser::sound_changed() {
    const bool may = sounds_.any();
    // The helper hears of changes only: a second player starting beside the first leaves any()
    // true and sends nothing.
    if (may == may_sound_ || closed_) return;
    may_sound_ = may;
    if (process_->helper) process_->helper->page_may_sound(target_, may);
}

void ChromiumBrowser::frame_attached(const std::string& session) {
    if (closed_) return;
    frame_sessions_.insert(session);
    watch_sound(session);
}

void ChromiumBrowser::frame_detached(const std::string& session) {
    // A session this page did not register, or one already removed, is ignored. Otherwise its
    // players and contexts are dropped, which may turn the page silent.
    if (!frame_sessions_.erase(session)) return;
    sounds_.forget_session(session);
    sound_changed();
}

void ChromiumBrowser::frame_event(const std::string& session, const std::string& method, const Json& params) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::frame_event");
    if (closed_) return;
    (void)sound_event(session, method, params); // a frame's session hears no other domain
}

int ChromiumBrowser::net_error_code(std::string_view text) {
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
    // Names outside the table share the general failure code: "net::ERR_TIMED_OUT" gives -7, an
    // unlisted name -2.
    return it == codes.end() ? -2 : it->second;
}

void ChromiumBrowser::title_changed(std::string title) {
    // Cut before the comparison, so two long titles that differ only beyond the limit count as the
    // same. Both the observer and report_document_title end here, and the comparison drops the
    // repeat. An empty title is ignored and the earlier one stays.
    title.resize(wire::utf8::cut(title, kMaxTitleBytes).size());
    if (closed_ || title.empty() || title == title_) return;
    title_ = std::move(title);
    client_->on_title_change(Ref<Browser>(this), title_);
}

void ChromiumBrowser::restored_from_cache(const std::string& loader) {
    // The kept page comes back whole: no document or load event follows, its load ends here.
    const auto kept = std::ranges::find(document_statuses_, loader, &std::pair<std::string, int>::first);
    // A document whose status has already left the short list is taken as 200.
    document_status_ = kept == document_statuses_.end() ? 200 : kept->second;
    failed_ = false;
    // Ends the load in the same order as the load event does: document ready, 1.0, load end,
    // favicons, then the loading state. loading_ is cleared in between, so later history answers
    // may report changes themselves.
    if (loading_) client_->on_loading_progress_change(Ref<Browser>(this), kProgressDocumentReady);
    loading_ = false;
    if (closed_) return;
    report_document_title();
    client_->on_loading_progress_change(Ref<Browser>(this), 1.0);
    if (closed_) return;
    client_->on_load_end(Ref<Browser>(this), main_frame(), document_status_);
    if (closed_) return;
    report_favicons();
    client_->on_loading_state_change(Ref<Browser>(this), false, can_go_back(), can_go_forward());
}

// Runs the observer by hand in a world of the name its binding is tied to. If the document already
// had the observer, both report the same title and title_changed drops the second.
void ChromiumBrowser::observe_document() {
    Ref<ChromiumBrowser> self(this);
    process_->send("Page.createIsolatedWorld", {{"frameId", target_}, {"worldName", kObserverWorld}}, session_,
                   [self](const Json& r, const Json* error) {
                       if (error || !r.contains("executionContextId") || self->closed_) return;
                       self->call("Runtime.evaluate",
                                  {{"expression", kTitleObserverScript}, {"contextId", r["executionContextId"]}});
                   });
}

// Reads the title directly once the document is parsed, without depending on the observer. The
// script cuts it before it is sent, and title_changed cuts it again by bytes.
void ChromiumBrowser::report_document_title() {
    Ref<ChromiumBrowser> self(this);
    process_->send("Page.createIsolatedWorld", {{"frameId", target_}, {"worldName", "merivane-title"}}, session_,
                   [self](const Json& r, const Json* error) {
                       if (error || !r.contains("executionContextId") || self->closed_) return;
                       self->process_->send("Runtime.evaluate",
                                            {{"expression", std::string(kTitleCutScript) + "(document.title)"},
                                             {"contextId", r["executionContextId"]},
                                             {"returnByValue", true}},
                                            self->session_, [self](const Json& e, const Json* failed) {
                                                if (failed || !e.contains("result")) return;
                                                const auto& value = e["result"].contains("value") ? e["result"]["value"] : Json();
                                                if (value.is_string()) self->title_changed(value.get<std::string>());
                                            });
                   });
}

// Candidates come in order: the document's icon links as full addresses, then /favicon.ico at the
// page's own origin as the last resort. If the script cannot build that address the result is no
// array, and the client is not told.
void ChromiumBrowser::report_favicons() {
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

// For commands whose answer does not matter. It drops the command without a sign when there is no
// session or the browser has closed; use send directly where a reply is needed.
void ChromiumBrowser::call(std::string_view method, Json params) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::call");
    if (session_.empty() || closed_) return;
    process_->send(method, std::move(params), session_);
}

// Begins afresh after a commit: the new number makes earlier answers stale, and the warning may be
// given once more for this document.
void ChromiumBrowser::refresh_history() {
    history_settled_ = false;
    history_warned_ = false;
    history_recheck_ = false;
    history_asking_ = true;
    ask_history(++history_asks_, 0);
}

void ChromiumBrowser::recheck_history() {
    if (history_settled_ || closed_) return;
    // A question is already out. The wish is noted, and the answer asks again if it still does not
    // show the page.
    if (history_asking_) {
        history_recheck_ = true;
        return;
    }
    history_asking_ = true;
    // Keeps the present number, because the document is the same; just the count of tries starts
    // again.
    ask_history(history_asks_, 0);
}

// Asks for the history until its current entry matches the shown document, at most kHistoryTries
// times with tries counted from 0. The last answer is then taken even if it does not match, and
// later page events ask again.
void ChromiumBrowser::ask_history(std::uint64_t ask, int tries) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::ask_history");
    // An ended process answers every question at once with its end: nothing to ask again.
    if (session_.empty() || closed_ || process_->ended) return;
    Ref<ChromiumBrowser> self(this);
    process_->send("Page.getNavigationHistory", Json::object(), session_, [self, ask, tries](const Json& r, const Json* error) {
        // A newer question has replaced this one. Its own answer will clear history_asking_, so
        // the flag is left alone here.
        if (self->closed_ || ask != self->history_asks_) return;
        const auto entries = !error && r.contains("entries") && r["entries"].is_array() ? r["entries"] : Json::array();
        const int current = r.value("currentIndex", 0);
        // The current entry is the shown document (or a same-document change of it).
        const bool shown = current >= 0 && current < static_cast<int>(entries.size()) &&
                           self->document_addresses_.shows(history_entry_address(entries[current]));
        if (!shown && tries + 1 < kHistoryTries) {
            auto again = [self, ask, tries] {
                if (ask == self->history_asks_) self->ask_history(ask, tries + 1);
            };
            // If no timer can be had the question is repeated at once. The limit on tries keeps
            // this from going on without end.
            if (!self->process_->impl_post_delayed(again, kHistoryRetryMs)) again();
            return;
        }
        self->history_asking_ = false;
        self->history_settled_ = shown;
        if (!shown && !std::exchange(self->history_warned_, true))
            log::warn("[engine] the page's history did not show its page after {} answers ({}); asked again at the page's next "
                      "report",
                      kHistoryTries, error ? error->value("message", "an error") : "taken as it is");
        // After an error the history known so far is kept.
        if (!error) self->take_history(entries, current, shown);
        if (!shown && std::exchange(self->history_recheck_, false)) self->recheck_history();
        // Pending Back and Forward steps wait if the line above has asked again. Otherwise they
        // are taken on the history just stored.
        if (!self->history_asking_) self->take_step();
    });
}

// Translates the engine's list into what the client sees, hiding leading entries from before the
// first page. For [about:blank, A, B] with B current, first is 1, the index becomes 1 and the
// count 2, so Back reaches A and not the blank page.
void ChromiumBrowser::take_history(const Json& entries, int current, bool shown) {
    const auto id_at = [&](int i) { return entries[i].is_object() ? entries[i].value("id", 0) : 0; };
    const int size = static_cast<int>(entries.size());
    int first = 0;
    while (first_shown_ && first < size && !history_shows_page(history_entry_address(entries[first]))) ++first;
    // If nothing in the list looks like a page it is kept whole. The clamp then keeps first from
    // passing the current entry, so a valid current index does not become negative.
    if (first >= size) first = 0;
    first = std::clamp(first, 0, std::max(current, 0));
    // Removes the creation's blank entry from the engine's own list, for example [about:blank, A]
    // with A current and no navigation since A first appeared. The exchange runs on the first
    // answer that shows the page, so this chance comes once even if a later condition fails.
    if (first_shown_ && shown && !std::exchange(history_reset_, true) && first > 0 && first == current &&
        current + 1 == size && navigations_ == navigations_at_first_)
        call("Page.resetNavigationHistory", Json::object());
    // Taken before the fields change, so the comparison below can tell whether the client needs to
    // hear of it.
    const bool back = can_go_back(), forward = can_go_forward();
    history_index_ = current - first;
    history_count_ = static_cast<int>(entries.size()) - first;
    history_ids_.clear();
    for (int i = first; i < static_cast<int>(entries.size()); ++i) history_ids_.push_back(id_at(i));
    // The answer may come after the load already ended and told the client the old history.
    if (!loading_ && !closed_ && client_ && (back != can_go_back() || forward != can_go_forward()))
        client_->on_loading_state_change(Ref<Browser>(this), false, can_go_back(), can_go_forward());
}

void ChromiumBrowser::history_step(int step) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::history_step");
    if (session_.empty() || closed_ || process_->ended) return;
    ++navigations_;
    // Steps add up until the answer comes: two Backs make -2 and become a single navigation, and a
    // Back with a Forward cancels out. A navigate call in between sets the sum to 0.
    pending_step_ += step;
    // The history kept may predate the latest commit (its answer is still awaited) or a
    // same-document entry: the step waits for the question asked, else asks now.
    if (history_asking_) return;
    history_asking_ = true;
    ask_history(++history_asks_, 0);
}

void ChromiumBrowser::take_step() {
    // Cleared before the tests, so a step is used once and does not linger for a later answer when
    // it cannot be taken.
    const int step = std::exchange(pending_step_, 0);
    if (step == 0 || closed_ || history_ids_.empty()) return;
    // Steps asked together go as far as the history reaches.
    const int target = std::clamp(history_index_ + step, 0, static_cast<int>(history_ids_.size()) - 1);
    if (target == history_index_) return;
    call("Page.navigateToHistoryEntry", {{"entryId", history_ids_[target]}});
}

Ref<BrowserHost> ChromiumBrowser::host() { return Ref<BrowserHost>(new ChromiumHost(Ref<ChromiumBrowser>(this))); }
Ref<Frame> ChromiumBrowser::main_frame() {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::main_frame");
    // Empty from the moment closing starts, so a client told of a load while its browser is
    // closing receives an empty frame.
    if (closing_) return {};
    return Ref<Frame>(new ChromiumFrame(Ref<ChromiumBrowser>(this)));
}

Ref<RequestContext> ChromiumHost::request_context() {
    auto process = browser_->process();
    return Ref<RequestContext>(new ChromiumRequestContext(process, process->profile_id));
}

// Works once, guarded by mark_closed, and still works after the engine is gone. The delegate is
// taken out as it is told, so it hears of the end a single time.
void ChromiumWindow::close() {
    const auto impl = impl_.lock();
    if (impl) impl->main_thread.assert_on_owner_or_bind("ChromiumWindow::close");
    if (!mark_closed()) return;
    Ref<ChromiumWindow> self(this);
    auto destroyed = [self] {
        if (auto d = std::exchange(self->delegate_, {})) d->on_window_destroyed(Ref<Window>(self));
    };
    // Posted so that the delegate is called after this method has returned. The captured Ref keeps
    // the window alive until then.
    if (impl) impl->post(std::move(destroyed));
    else destroyed(); // no loop of the engine's is left to tell it later
    // The view is detached before its browser is closed, and a browser already closing is left
    // alone, so closing from either side does not repeat.
    if (auto view = std::exchange(view_, {}))
        if (!view->browser_->closing()) view->browser_->close(); // the browser goes with its window
    if (impl) leave_desktop(*impl);
}

// ---- page bridge ----
// The hook is a DevTools binding added before the page runs: its calls name the execution context,
// whose frame the engine reported when the context was made, so a page cannot pass for another frame.
void ChromiumBrowser::add_document_start_script(std::string source, std::string hook, std::function<void(bool)> done) {
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::add_document_start_script");
    if (session_.empty() || closed_) return done(false);
    // The domain reports the execution contexts that page_bridge_event maps to frames. Without
    // that map a call of the hook could not be attributed and would be dropped.
    call("Runtime.enable", Json::object());
    call("Runtime.addBinding", {{"name", hook}});
    // While the page has not run, its start waits for this script. Once it has run, the script
    // applies to documents created later and holds nothing back.
    const bool holds_start = !ran_;
    if (holds_start) ++start_scripts_pending_;
    Ref<ChromiumBrowser> self(this);
    process_->send("Page.addScriptToEvaluateOnNewDocument", {{"source", std::move(source)}}, session_,
                   [self, holds_start, done = std::move(done)](const Json&, const Json* error) {
                       // done runs before the count goes down. If it adds another script, the
                       // count rises from 1 to 2 and falls to 1, so the page goes on waiting for
                       // the new one.
                       done(error == nullptr);
                       if (holds_start && --self->start_scripts_pending_ == 0 && !self->closed_) self->start();
                   });
}

// The picture itself is never read: an answer with data proves a painted frame.
// A capture unanswered within kCaptureWaitMs ends as a failure; its late answer is dropped.
bool ChromiumBrowser::capture_frame(std::function<void(bool)> done) {
    // False means done will not be called. After true it is called at most once, with whether a
    // frame was captured.
    process_->main_thread.assert_on_owner_or_bind("ChromiumBrowser::capture_frame");
    if (session_.empty() || closed_) return false;
    // The answer and the timer share this one function. Whichever comes first empties it, and the
    // other finds nothing to call.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(done));
    // A page shown last is the one in front: a page behind another paints no frame to capture.
    call("Page.bringToFront", Json::object());
    process_->send("Page.captureScreenshot",
                   {{"format", "jpeg"}, {"quality", 1}, {"optimizeForSpeed", true}, {"fromSurface", false}}, session_,
                   [once](const Json& r, const Json* error) {
                       if (auto d = std::exchange(*once, {})) d(!error && r.contains("data"));
                   });
    const bool timed = process_->impl_post_delayed(
        [once] {
            if (auto d = std::exchange(*once, {})) {
                log::debug("[engine] a frame capture had no answer in {} ms", kCaptureWaitMs);
                d(false);
            }
        },
        kCaptureWaitMs);
    if (!timed) log::debug("[engine] no timers: a frame capture waits for its answer");
    return true;
}

// Keeps the map from execution context to frame in step with the engine and forwards binding
// calls. The sender's frame is found through that map, not taken from the payload, which the page
// controls.
void ChromiumBrowser::page_bridge_event(const std::string& method, const Json& params) {
    if (method == "Runtime.executionContextCreated" && params.contains("context")) {
        const auto& context = params["context"];
        // A context without auxData gets an empty object here, so it fails the frameId test and is
        // not recorded.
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
        // Covers the main frame and sub-frames alike; the address stored here is the one sent with
        // a later page post.
        if (frame.contains("id") && frame["id"].is_string()) frames_.navigated(frame["id"].get<std::string>(), frame.value("url", ""));
    } else if (method == "Runtime.bindingCalled") {
        auto impl = process_->impl.lock();
        if (!impl || !impl->page_posts || !params.contains("executionContextId") ||
            !params["executionContextId"].is_number_integer() || !params.contains("payload") || !params["payload"].is_string())
            return;
        const auto frame = context_frames_.find(params["executionContextId"].get<std::int64_t>());
        // A call from a context that was destroyed or not reported cannot be tied to a frame, so
        // it is dropped.
        if (frame == context_frames_.end()) return;
        const auto* url = frames_.url(frame->second);
        // The first argument repeats the frame's address and the second is the page's text, passed
        // on unparsed. If the frame is known but its address is not, the address is sent as an
        // empty string.
        impl->page_posts(Engine::PagePost{.browser_id = id_,
                                          .main_frame = frame->second == target_,
                                          .frame_url = url ? *url : std::string(),
                                          .name = params.value("name", ""),
                                          .args = {url ? *url : std::string(), params["payload"].get<std::string>()}});
    }
}

} // namespace merivane::platform::engine::chromium
