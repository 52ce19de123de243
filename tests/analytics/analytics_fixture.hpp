#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "analytics/client.hpp"
#include "analytics/collector.hpp"
#include "collector_peer.hpp"

namespace merivane::analytics::testing {

// A client whose collector is the local peer and whose consent is the fixture's, starting unknown.
class AnalyticsFixture : public ::testing::Test {
protected:
    static constexpr const char* kProjectKey = "phc_testkey";
    static constexpr const char* kDistinctId = "0b8f3c2e-1d4a-4f6b-9a7c-5e2d1f0a3b4c";


    std::unique_ptr<AnalyticsClient> make_client(AuthSessionSource session = {}) {
        CollectorOptions options;
        options.api_key = kProjectKey;
        options.host = collector.host();
        if (shutdown_timeout) options.shutdown_timeout = *shutdown_timeout;
        auto created = Collector::create(options);
        EXPECT_TRUE(created.has_value());
        return std::make_unique<AnalyticsClient>(std::move(*created), kDistinctId, "session-1", std::move(session), consent);
    }

    CollectorPeer collector;
    // The collector's limit on a shutdown, when a case sets one.
    std::optional<std::chrono::milliseconds> shutdown_timeout;
    std::shared_ptr<StatisticsConsentState> consent = std::make_shared<StatisticsConsentState>();
};

} // namespace merivane::analytics::testing
