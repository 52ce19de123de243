/*
 * Checks which crash events a monitor lets through, what it strips from them, and how the user
 * identity and the consent are kept. The filter is called directly on events built in the test, so
 * nothing has to reach the collector that the fixture sets up. Each monitor holds its own identity
 * and asks an injected function for consent.
 */
#include <gtest/gtest.h>

#include "monitoring/collector.hpp"
#include "monitoring/crash_event.hpp"
#include "platform/crash/engine_crash_keys.hpp"

namespace merivane::monitoring {
namespace {

// `kept` is true when either of the two flags before it is, and the four cases below cover every
// combination.
struct FilterCase {
    const char* name;
    bool consent;
    bool own_consent_tag;
    bool kept;
};

// GoogleTest finds this by its parameter type and prints the case name instead of raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ConsentFilter : public ::testing::TestWithParam<FilterCase>, protected testing::CollectorFixture {};

TEST_P(ConsentFilter, KeepsOnlyConsentedOrOwnConsentEventsAndStripsThem) {
    const auto& c = GetParam();
    // The fixture's consent function reads this flag when called, so setting it is enough.
    consent = c.consent;
    Json event = new_event("fatal");
    event["server_name"] = "workstation-7";
    event["user"] = Json{{"email", "someone@example.org"}, {"ip_address", "10.1.2.3"}};
    set_event_tag(event, "source", "wer");
    if (c.own_consent_tag) set_event_tag(event, "own_consent", "");

    auto out = monitor->consent_filter(event);
    ASSERT_EQ(out.has_value(), c.kept);
    // A dropped event leaves nothing more to inspect.
    if (!out) return;
    EXPECT_FALSE(out->contains("server_name"));
    EXPECT_FALSE(event_tag(*out, "own_consent").has_value());
    EXPECT_EQ(event_tag(*out, "source"), "wer");
    // Without the identity the user stays as it was.
    EXPECT_EQ((*out)["user"]["email"], "someone@example.org");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsentFilter,
                         ::testing::Values(FilterCase{"NoConsentNoTag", false, false, false},
                                           FilterCase{"NoConsentOwnConsentTag", false, true, true},
                                           FilterCase{"ConsentNoTag", true, false, true},
                                           FilterCase{"ConsentOwnConsentTag", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class CrashUser : public ::testing::Test, protected testing::CollectorFixture {
protected:
    void SetUp() override { monitor->enable_crash_reporting("idle", false, "2026-01-02_03-04-05"); }
};

TEST_F(CrashUser, FirstIdentityWinsAndReplacesTheWholeUser) {
    consent = true;
    monitor->configure_scope();
    // Compared as text, so the order of the keys matters as well. No user appears until an
    // identity is set.
    EXPECT_EQ(monitor->crash_key("sentry"), R"({"environment":"release","release":"merivane@0.7.62"})");

    monitor->set_user("install-1");
    // The second identity must be ignored, both in the monitor and in the key.
    monitor->set_user("install-2");
    EXPECT_EQ(monitor->user_id(), "install-1");
    EXPECT_EQ(monitor->crash_key("sentry"), R"({"environment":"release","release":"merivane@0.7.62","user":{"id":"install-1"}})");

    Json event = new_event("error");
    event["user"] = Json{{"id", "other"}, {"username", "alice"}, {"ip_address", "10.0.0.1"}};
    auto out = monitor->consent_filter(event);
    ASSERT_TRUE(out.has_value());
    // The user is replaced, not merged: the other id, the name and the address are all gone.
    EXPECT_EQ((*out)["user"], (Json{{"id", "install-1"}}));
}

// The identity and the consent are each monitor's own: set in one, absent from the other.
TEST(CrashUserOwners, TwoMonitorsKeepTheirOwnIdentityAndConsent) {
    auto first = std::make_shared<Monitor>();
    auto second = std::make_shared<Monitor>();
    first->set_user("install-1");
    first->set_statistics_consent_source([] { return true; });
    EXPECT_EQ(first->user_id(), "install-1");
    EXPECT_FALSE(second->user_id().has_value());
    EXPECT_TRUE(first->crash_dump_upload_allowed());
    EXPECT_FALSE(second->crash_dump_upload_allowed());
}

TEST_F(CrashUser, EmptyIdentityChangesNothingAndLeavesTheKeyAlone) {
    // A marker value shows whether the key was touched, since any rewrite would replace it.
    engine_keys->set("sentry", "sentinel");
    monitor->set_user("");
    EXPECT_FALSE(monitor->user_id().has_value());
    EXPECT_EQ(monitor->crash_key("sentry"), "sentinel");
}

TEST(CrashDumpUploadAllowed, FollowsTheInjectedConsentAndIsFalseUntilWired) {
    auto monitor = std::make_shared<Monitor>();
    // An empty function counts as no consent and must not be called.
    monitor->set_statistics_consent_source({});
    EXPECT_FALSE(monitor->crash_dump_upload_allowed());
    bool granted = true;
    monitor->set_statistics_consent_source([&granted] { return granted; });
    EXPECT_TRUE(monitor->crash_dump_upload_allowed());
    // The function holds a reference, so the change shows at the next question without wiring it
    // again.
    granted = false;
    EXPECT_FALSE(monitor->crash_dump_upload_allowed());
    // Releases the function before `granted`, which it refers to, goes out of scope.
    monitor->set_statistics_consent_source({});
}

} // namespace
} // namespace merivane::monitoring
