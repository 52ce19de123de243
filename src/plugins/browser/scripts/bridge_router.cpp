/*
 * Routes posts from page scripts to their native handlers. A post passes a chain of checks, from
 * hook name and envelope through the tab's channel grant to the sending frame, and the first
 * failure ends it. What survives goes to the messenger handler or to the scroll store. The tab is
 * identified by the engine's browser id, not by anything in the post.
 */
#include "plugins/browser/scripts/bridge_router.hpp"

#include "support/log.hpp"

#include "plugins/browser/scripts/compose.hpp"
#include "plugins/browser/tab_service.hpp"
#include "types/args/scroll_payload.hpp"

namespace merivane::browser::scripts {

bool on_process_message(TabService& service, const SharedTabId& tab_id_cell, const std::optional<PostingFrame>& frame,
                        const std::optional<PageMessage>& message, const BridgeHandlers& handlers) {
    service.main_thread().assert_on_owner("scripts::on_process_message");
    if (!message) return false;
    if (message->name != kPagePostHook) return false;
    // From here on the message belongs to the bridge, so malformed input is swallowed with true
    // rather than offered to others. A message with one argument stops here, since index 1 is read
    // next.
    if (!message->args || message->args->size() < 2) return true;

    // Index 0, the address the page reports for itself, is not trusted: the engine's frame is.
    auto envelope = wire::read_text<types::Envelope>((*message->args)[1]);
    if (!envelope) return true;

    // Read once, so the grant, the origin and the delivery all concern the same tab id even if the
    // shared cell changes.
    const auto tab_id = tab_id_cell.get();
    const auto grant = service.tab_script_for_channel(tab_id, envelope->channel);
    if (!grant) {
        log::warn("scripts::on_process_message: tab '{}': channel '{}' is not granted, dropping", tab_id,
                  envelope->channel);
        return true;
    }
    // A missing frame is treated like a subframe: without the engine's word on the sender, nothing
    // is delivered.
    if (!frame || !frame->main_frame) {
        log::warn("scripts::on_process_message: tab '{}': channel '{}' from non-main frame, dropping", tab_id,
                  envelope->channel);
        return true;
    }
    if (envelope->channel == telegram::kMessengerChannel) {
        // The messenger channel speaks for the messenger account: only the origin the tab was
        // created on may use it.
        const auto expected = service.tab_script_origin(tab_id);
        const auto actual = origin_of_address(frame->url);
        // Opaque origins all serialise as "null", so two unrelated pages would compare equal; that
        // value is refused before the comparison counts.
        if (!expected || *expected == "null" || actual != *expected) {
            log::warn("scripts::on_process_message: tab '{}': channel '{}' from origin '{}', dropping", tab_id,
                      envelope->channel, actual);
            return true;
        }
        telegram::handle_page_event(handlers.telegram, tab_id, envelope->payload);
    } else if (envelope->channel == types::args::kScrollPositionChannel) {
        handle_scroll(service, tab_id, envelope->payload);
    }
    return true;
}

void install_page_bridge(platform::engine::Engine& engine, std::weak_ptr<TabService> weak) {
    // The engine may hold this handler longer than the service lives, hence the weak reference;
    // posts arriving after that are ignored.
    engine.set_page_post_handler([weak](const platform::engine::Engine::PagePost& post) {
        auto service = weak.lock();
        if (!service) return;
        // A browser that maps to no tab has no grants to check, so its post ends here.
        const auto id = service->tab_id_for_browser(post.browser_id);
        if (!id) return;
        const SharedTabId cell(*id);
        on_process_message(*service, cell, PostingFrame{post.main_frame, post.frame_url}, PageMessage{post.name, post.args},
                           *service->environment().bridge_handlers);
    });
}

void handle_scroll(TabService& service, std::string_view tab_id, const wire::JsonValue& payload) {
    const auto read = types::args::read_scroll_payload(payload);
    if (!read) {
        // The message text is a named constant used as a format string, with the tab id as its
        // argument; fmt::runtime moves its check from compile time to run time.
        log::warn(fmt::runtime(types::args::kMalformedScrollPayload), tab_id);
        return;
    }
    const auto point = types::args::stored_scroll_position(*read);
    service.set_tab_scroll(tab_id, point.x, point.y);
}

} // namespace merivane::browser::scripts
