#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "commands/event_catalogue.hpp"
#include "commands/event_emitter.hpp"
#include "emitted_event.hpp"
#include "event_shape_check.hpp"
#include "framework/test_support.hpp"

// A running application whose event registry is mounted, and the catalogue to check the shape of
// what it sends against.
namespace merivane::commands {

class EventCatalogueEmit : public ::testing::Test {
protected:
    void SetUp() override {
        framework::Builder builder;
        running = framework::testing::RunningApp::start(std::move(builder),
                                                        framework::testing::make_context({}, {framework::testing::window_config("main")}));
        ASSERT_TRUE(running);
        testing::mount_event_registry(running->handle());
    }

    template <class E>
    std::string emitted(const E& event) {
        return testing::emitted_payload(running->handle(), event);
    }

    struct Sent {
        std::string_view name;
        std::string text;
        std::string mismatch;  // against the event type's catalogue description; empty: fits
    };

    // Emits the event now and checks its text against its catalogue type, the event list's
    // description of it.
    template <class E>
    Sent sample(const E& event) {
        std::string text = emitted(event);
        return checked(E::event_name, text, describe_listed_event<E>(types_));
    }

    // The text of event `name` against its type's description, for every event type alike.
    Sent checked(std::string_view name, const std::string& text, const Result<catalogue::TypeDescription>& type) const {
        if (!type) return Sent{name, text, "not described: " + type.error().render()};
        return Sent{name, text, shape_check::shape_mismatch(Json::parse(text), *type, types_)};
    }

    std::unique_ptr<framework::testing::RunningApp> running;
    catalogue::TypeCatalogue types_;
};

} // namespace merivane::commands
