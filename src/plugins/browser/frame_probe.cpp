/*
 * Checks whether a tab's browser has really drawn by asking the engine to capture a frame. start
 * registers an attempt with the tab service, send passes it to the engine if the page is ready,
 * and publish_presented lets the service judge the answer, then emits the event, schedules another
 * start or stops. Callbacks hold the service weakly, so an answer or retry that comes after its
 * end does nothing.
 */
#include "plugins/browser/frame_probe.hpp"

#include "support/log.hpp"

#include "plugins/browser/tab_service.hpp"

namespace merivane::browser::frame_probe {

namespace {

// What one attempt needs; the id lets the service match an answer to the attempt it belongs to.
struct Job {
    std::shared_ptr<SharedTabId> tab_id;
    engine::Ref<engine::Browser> browser;
    engine::Ref<engine::Window> window;
    std::int32_t probe_id = 0;
};

void send(TabService& service, const std::string& tab, Job job) {
    if (!job.window->is_visible()) {
        log::debug("[frame_probe::send] tab '{}' is not shown yet, waiting for show", tab);
        return;
    }
    // Both tests need a main frame; when there is none, the capture is still requested.
    if (auto frame = job.browser->main_frame(); frame && frame->url() == kPrimingPageUrl) {
        log::debug("[frame_probe::send] tab '{}' is on the priming page, waiting for real url", tab);
        return;
    } else if (frame && frame->url().empty()) {
        // The engine's blank placeholder until the first document commits: its frame is not the
        // page's, and a capture during the navigation may go unanswered. The load's end probes again.
        log::debug("[frame_probe::send] tab '{}' has no document yet, waiting for real url", tab);
        return;
    }
    if (!job.browser->host()) {
        log::warn("[frame_probe::send] tab '{}' has no host", tab);
        return;
    }
    std::weak_ptr<TabService> weak = service.weak_from_this();
    const bool sent = service.engine().capture_frame(
        job.browser, [weak, cell = job.tab_id, probe_id = job.probe_id](bool success) {
            if (auto self = weak.lock()) publish_presented(*self, cell, probe_id, success);
        });
    if (!sent) log::warn("[frame_probe::send] tab '{}': send_dev_tools_message failed", tab);
}

} // namespace

void start(TabService& service, const std::string& tab_id) {
    service.main_thread().assert_on_owner("frame_probe::start");
    // A tab that no longer waits for a frame costs no probe id, which also ends a retry that has
    // become needless.
    if (!service.awaits_first_frame(tab_id)) return;
    const auto probe_id = service.next_probe_message_id();
    auto job = service.begin_frame_probe(tab_id, probe_id);
    if (!job) return;
    send(service, tab_id, Job{std::move(job->tab_id), std::move(job->browser), std::move(job->window), probe_id});
}

// The id is copied into the task, as the caller's string may be gone when it runs.
void request(TabService& service, const std::string& tab_id) {
    std::weak_ptr<TabService> weak = service.weak_from_this();
    service.main_dispatch().run_on_main([weak, tab_id] {
        if (auto self = weak.lock()) start(*self, tab_id);
    });
}

void publish_presented(TabService& service, const std::shared_ptr<SharedTabId>& cell, std::int32_t message_id,
                       bool success) {
    service.main_thread().assert_on_owner("frame_probe::publish_presented");
    const auto tab = cell->get();
    // The service takes a failure flag, hence the negation of `success`.
    switch (service.record_frame_probe_result(tab, message_id, !success)) {
    case FrameProbeOutcome::Stale:
        log::debug("[ProbeObserver] tab '{}': ignoring result {}", tab, message_id);
        return;
    case FrameProbeOutcome::Presented:
        service.events().frame_presented(tab);
        return;
    case FrameProbeOutcome::Retry: {
        log::debug("[ProbeObserver] tab '{}': capture failed, retrying", tab);
        std::weak_ptr<TabService> weak = service.weak_from_this();
        // Goes through start again, so the retry gets a fresh probe id and the tab's need for a
        // frame is checked anew.
        service.main_dispatch().run_on_main_delayed(kRetryDelayMs, [weak, tab] {
            if (auto self = weak.lock()) start(*self, tab);
        });
        return;
    }
    case FrameProbeOutcome::GiveUp:
        log::warn("[ProbeObserver] tab '{}': no frame confirmed, keeping preview", tab);
        return;
    }
}

} // namespace merivane::browser::frame_probe
