/*
 * Runs a small app and checks what typed events look like to an in-process listener, and how
 * emission fails when its registry is absent or lacks the event. Mounting the registry is a
 * separate step from starting the app: tests that expect a payload mount it first, while the two
 * failure tests leave it out or supply an empty one. The remaining tests need no app and check the
 * name rule and the event list directly.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "commands/bindings.hpp"
#include "commands/event_emitter.hpp"
#include "emitted_event.hpp"
#include "framework/test_support.hpp"
#include "support/panic.hpp"
#include "types/events/event_types.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

namespace merivane::commands {
namespace {

using namespace framework::testing;
namespace ev = types::events;

class TypedEmitters : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so tests may use running
    // without a null check.
    void SetUp() override {
        framework::Builder builder;
        running = RunningApp::start(std::move(builder), make_context({}, {window_config("main")}));
        ASSERT_TRUE(running);
    }

    // Kept out of SetUp because a test of the missing registry needs an app that has none.
    void mount() { testing::mount_event_registry(running->handle()); }

    // Emits and returns the payload text an in-process listener received.
    template <class E>
    std::string emitted(const E& event) {
        return testing::emitted_payload(running->handle(), event);
    }

    std::unique_ptr<RunningApp> running;
};

// Covers the distinct forms: an empty array, null, a bare string with no wrapper, and objects
// whose keys follow each payload's own naming, such as tabId beside volume_percent.
TEST_F(TypedEmitters, PayloadFormsAreWrittenAsDeclared) {
    mount();
    EXPECT_EQ(emitted(ev::FoldWindowEvent{}), "[]");
    EXPECT_EQ(emitted(ev::UnfoldWindowEvent{}), "[]");
    EXPECT_EQ(emitted(ev::NotificationsInvalidatedEvent{}), "null");
    EXPECT_EQ(emitted(ev::AppExitConfirmRequested{}), "null");
    EXPECT_EQ(emitted(ev::ExternalProtocolEvent{"mailto:a@b"}), R"("mailto:a@b")");
    EXPECT_EQ(emitted(ev::BrowserFileDialogEvent{{"tab-1", true}}), R"({"tabId":"tab-1","open":true})");
    EXPECT_EQ(emitted(ev::AudioEvent{types::JsonResult<types::AudioState>::ok({40, true})}),
              R"({"status":"ok","data":{"volume_percent":40,"is_muted":true}})");
    EXPECT_EQ(emitted(ev::AgentOperationTimeoutEvent{{"r-9"}}), R"({"requestId":"r-9"})");
}

TEST_F(TypedEmitters, LabelFormWritesThePayloadUnderTheEventName) {
    mount();
    auto app = running->handle();
    // The listener writes seen while the test polls it, so both sides take this lock. Both locals
    // are captured by reference and must outlive the listener.
    std::mutex mutex;
    std::optional<std::string> seen;
    auto id = app.listen(std::string(ev::BrowserFileDialogEvent::event_name), [&](const Json& payload) {
        std::lock_guard lock(mutex);
        seen = payload.dump();
    });
    auto sent = emit_to<ev::BrowserFileDialogEvent>(app, "main", {"tab-2", false});
    // Not fatal, because returning here would skip unlisten and leave a listener that refers to
    // dead locals. The error is rendered only on failure, since a success holds none.
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().render());
    // The lock is taken afresh for each poll and released in between, which gives the listener its
    // chance to write.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return seen.has_value();
    }));
    app.unlisten(id);
    std::lock_guard lock(mutex);
    // If the wait ran out, the placeholder makes the comparison fail with readable text instead of
    // reading an empty optional.
    EXPECT_EQ(seen.value_or("<nothing>"), R"({"tabId":"tab-2","open":false})");
}

TEST_F(TypedEmitters, EmittingWithoutMountedRegistryStopsTheProgram) {
    try {
        (void)emit<ev::FoldWindowEvent>(running->handle());
        FAIL() << "emitted without a registry";
    } catch (const Panic& p) {
        EXPECT_NE(std::string(p.what()).find("event registry is missing"), std::string::npos) << p.what();
    }
}

TEST_F(TypedEmitters, EventTypeMissingFromRegistryStopsTheProgram) {
    // An empty registry gets emission past the missing-registry check, so the lookup of the name
    // is what fails.
    running->handle().manage(std::make_shared<EventRegistry>());
    try {
        (void)emit<ev::UnfoldWindowEvent>(running->handle());
        FAIL() << "emitted an unregistered event";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "Event unfold-window-event not found in registry!");
    }
}

TEST(EventNames, CharacterCheck) {
    // The empty name passes because the rule looks at characters, not at length.
    const std::pair<std::string, bool> cases[] = {
        {"fold-window-event", true}, {"a:b/c_d", true}, {"with space", false}, {"dot.name", false}, {"", true},
    };
    for (const auto& [name, ok] : cases) {
        auto r = check_event_name(name);
        EXPECT_EQ(r.has_value(), ok) << name;
        // Only a rejected name has an error to read; its message ends with the name as given.
        if (!ok) {
            EXPECT_EQ(r.error().render(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + name);
        }
    }
}

TEST(EventNames, EveryDeclaredTypeIsInTheEventList) {
    auto check = [](std::string_view name, std::string_view type) {
        bool found = false;
        // Name and type name must match within the same entry; finding them in two different
        // entries does not count. Position is not checked.
        for (const auto& e : event_list()) found |= e.name == name && e.type_name == type;
        EXPECT_TRUE(found) << name;
    };
    check(ev::AudioEvent::event_name, ev::AudioEvent::type_name);
    check(ev::SearchProgressEvent::event_name, ev::SearchProgressEvent::type_name);
    check(ev::PasswordImportCompleteEvent::event_name, ev::PasswordImportCompleteEvent::type_name);
    check(ev::CanvasAppUsageStatsInvalidatedEvent::event_name, ev::CanvasAppUsageStatsInvalidatedEvent::type_name);
    check(ev::MainWindowFullscreenChangedEvent::event_name, ev::MainWindowFullscreenChangedEvent::type_name);
    check(ev::AgentOperationRequestEvent::event_name, ev::AgentOperationRequestEvent::type_name);
    check(ev::ExtensionLoadErrorEvent::event_name, ev::ExtensionLoadErrorEvent::type_name);
    check(ev::AuthSessionChangedEvent::event_name, ev::AuthSessionChangedEvent::type_name);
}

} // namespace
} // namespace merivane::commands
