/*
 * Connects the password code to a model engine and a recording host, so that whole commands run
 * without a real browser. Steps posted through run_on_main go onto the engine's queue, which the
 * fixture drains on the test's thread. The manager is created for each test but not registered: a
 * test calls start_manager or init_password_observer when it needs one.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "../off_thread.hpp"
#include "platform/engine/model/model_engine.hpp"
#include "platform/engine/model/model_services.hpp"
#include "plugins/browser/password_manager/ops.hpp"
#include "plugins/browser/password_manager/password_host.hpp"

namespace merivane::browser::passwords::testing {

namespace engine = platform::engine;
namespace model = platform::engine::model;

// The model engine's main thread is the test's; a command runs on a thread of its own while the
// test pumps the engine until it answered. Events, analytics and notifications are recorded.
class PasswordFixture : public ::testing::Test {
protected:
    // This runs before the fields declared below are constructed. That works because the host's
    // callbacks only capture the fixture here and touch its fields later, when called.
    std::shared_ptr<Passwords> password_state = std::make_shared<Passwords>(fixture_host());
    void SetUp() override {
        reset_password_manager_slots(*password_state);
        manager = engine::make_ref<model::ModelPasswordManager>();
    }
    // Every member recorded or answered from the fixture's fields.
    PasswordHost fixture_host() {
        return {
            .run_on_main = [this](MainTask task) {
                // Returning false tells the caller that the step will never run, and the task is
                // destroyed unrun.
                if (refuse_posts) return false;
                return dispatch.run_on_main(std::move(task));
            },
            .emit_entry = [this](PasswordEvent kind, const types::PasswordEntryData& entry) -> Result<> {
                // A failed emit records nothing, so a test can tell it from a sent event by the
                // empty list.
                if (fail_emits) return fail("no window");
                entry_events.emplace_back(kind, entry);
                return {};
            },
            .emit_conflicts = [this](const std::vector<types::PasswordEntryData>& list) -> Result<> {
                if (fail_emits) return fail("no window");
                conflict_events.push_back(list);
                // Runs after the list was recorded and before the emit returns, so a test can act
                // while the import is still in the middle of its conflict report.
                if (on_conflicts) on_conflicts();
                return {};
            },
            .emit_complete = [this](const types::EventPasswordImportComplete& value) -> Result<> {
                complete_events.push_back(value);
                return {};
            },
            .capture_change = [this](PasswordChangeKind kind) { captured.push_back(kind); },
            .publish_import = [this](PasswordImportOutcome outcome) { published.push_back(outcome); },
            .file_dialog_state = [this](bool open) { dialog_states.push_back(open); },
            .pick_csv_file = [this]() -> Result<std::optional<std::string>> { return picked; },
        };
    }
    void TearDown() override {
        // Steps still queued run while the manager and the state are in place. Only then are the
        // slots cleared and the queue shut down.
        engine.run_until_idle();
        reset_password_manager_slots(*password_state);
        manager.reset();
        engine.shut_down_queue();
    }

    void start_manager() {
        passwords::init_password_observer(password_state, manager);
    }

    // Runs `f` on its own thread, pumping the main thread until it answered (10 s at most).
    template <class F>
    auto pumped(F f) -> decltype(f()) {
        // The other thread writes into this object by reference, so it is declared before the call
        // and read only after finish.
        browser::testing::Answer<decltype(f())> result;
        browser::testing::OffThreadCall answer([&] { result.run(f); });
        pump_until_answered(answer);
        answer.finish();
        return result.take();
    }

    // Pumps the main thread until `answer` finished (10 s at most).
    void pump_until_answered(browser::testing::OffThreadCall& answer) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // One drain is not enough, because the command may not have posted its step yet or may
        // post another later. Each round waits a millisecond for the answer and then runs what has
        // arrived.
        while (!answer.ready_within(std::chrono::milliseconds(1))) {
            engine.run_until_idle();
            if (std::chrono::steady_clock::now() > end) {
                // This marks the test as failed without ending it, so the loop has to be left
                // explicitly.
                ADD_FAILURE() << "the command did not answer";
                break;
            }
        }
    }

    // Must stay above dispatch, which is constructed from it; members are initialised in the order
    // of their declaration.
    model::ModelEngine engine;
    MainDispatch dispatch{engine};
    engine::Ref<model::ModelPasswordManager> manager;
    bool refuse_posts = false;
    bool fail_emits = false;
    std::function<void()> on_conflicts;
    // The default is a success without a value, which differs from a failed pick. A test can
    // replace it with a string or an error.
    Result<std::optional<std::string>> picked = std::optional<std::string>{};
    std::vector<std::pair<PasswordEvent, types::PasswordEntryData>> entry_events;
    std::vector<std::vector<types::PasswordEntryData>> conflict_events;
    std::vector<types::EventPasswordImportComplete> complete_events;
    std::vector<PasswordChangeKind> captured;
    std::vector<PasswordImportOutcome> published;
    std::vector<bool> dialog_states;
};

} // namespace merivane::browser::passwords::testing
