#include <gtest/gtest.h>

#include "commands/event_catalogue.hpp"
#include "event_shape_check.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/browser/browser_events.hpp"
#include "types/db/db_events.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/window/window_events.hpp"

// The checker that compares written events with their catalogue types must catch what a binding
// would trip over, or the event table test proves nothing.
namespace merivane::commands {
namespace {

namespace ev = types::events;

TEST(EventShapeCheck, RefusesReorderedMissingMistypedAndMistaggedValues) {
    catalogue::TypeCatalogue cat;
    auto nav = wire::describe<ev::NavStateEvent>(cat);
    auto battery = wire::describe<ev::BatteryChangeEvent>(cat);
    auto fold = wire::describe<ev::FoldWindowEvent>(cat);
    auto confirm = wire::describe<ev::AppExitConfirmRequested>(cat);
    auto snapshot = wire::describe<ev::DbPoolSnapshotEvent>(cat);
    ASSERT_TRUE(nav && battery && fold && confirm && snapshot);
    struct Case {
        const catalogue::TypeDescription* type;
        std::string json;
        bool fits;
    };
    const Case cases[] = {
        {&*nav, R"({"status":"ok","data":{"id":"t","is_loading":true,"can_back":false,"can_forward":true,"popup_open":false}})", true},
        {&*nav, R"({"status":"err","data":{"code":3,"message":"m"}})", true},
        {&*nav, R"({"status":"ok","data":{"is_loading":true,"id":"t","can_back":false,"can_forward":true,"popup_open":false}})", false},
        {&*nav, R"({"status":"ok","data":{"id":"t","is_loading":true,"can_back":false,"can_forward":true}})", false},
        {&*nav, R"({"status":"ok","data":{"id":"t","isLoading":true,"can_back":false,"can_forward":true,"popup_open":false}})", false},
        {&*nav, R"({"status":"ok","data":{"id":1,"is_loading":true,"can_back":false,"can_forward":true,"popup_open":false}})", false},
        {&*nav, R"({"data":{"code":3,"message":"m"},"status":"err"})", false},
        {&*nav, R"({"status":"fine","data":null})", false},
        {&*nav, R"({"status":"err","data":{"code":3.5,"message":"m"}})", false},
        {&*battery, R"({"status":"ok","data":{"type":"battery","percent":5,"isCharging":true}})", true},
        {&*battery, R"({"status":"ok","data":{"type":"cable"}})", true},
        {&*battery, R"({"status":"ok","data":{"type":"cable","percent":5}})", false},
        {&*battery, R"({"status":"ok","data":{"type":"battery","percent":5,"is_charging":true}})", false},
        {&*battery, R"({"status":"ok","data":{"percent":5,"isCharging":true,"type":"battery"}})", false},
        {&*fold, "[]", true},
        {&*fold, "null", false},
        {&*confirm, "null", true},
        {&*confirm, "[]", false},
        // A row holds any JSON value under each key, nested lists and maps included.
        {&*snapshot, R"({"name":"p","rows":[{"a":null,"b":true,"c":1.5,"d":9007199254740993,"e":"t","f":[1,[{"g":null}]]}]})", true},
        {&*snapshot, R"({"name":"p","rows":[]})", true},
        {&*snapshot, R"({"name":"p","rows":[[1,2]]})", false},
        {&*snapshot, R"({"name":"p","rows":[null]})", false},
        {&*snapshot, R"({"rows":[],"name":"p"})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape_check::shape_mismatch(Json::parse(c.json), *c.type, cat).empty(), c.fits) << c.json;
}

} // namespace
} // namespace merivane::commands
