#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitoring/crash_reporter.hpp"
#include "monitoring/envelope_reader.hpp"
#include "monitoring/monitor.hpp"
#include "platform/crash/engine_crash_keys.hpp"
#include "testing/http_server.hpp"

namespace merivane::testing {

// A local crash-report collector, a monitor of the test's own (its engine keys, its consent under
// the test's control) and a client bound to it with the program's options.
class CollectorFixture {
public:
    CollectorFixture() {
        monitor->set_statistics_consent_source([this] { return consent.load(); });
        auto made = monitoring::CrashReporter::create({.dsn = dsn(),
                                                       .release = monitoring::crash_report_release(),
                                                       .environment = "release",
                                                       .before_send = monitor->before_send(),
                                                       .server_name = "build-host"});
        client = *made;
        monitor->bind(client);
    }

    std::string dsn() const { return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42"; }

    // The event payloads received so far (after the client has flushed).
    std::vector<nlohmann::ordered_json> events() {
        client->flush(std::chrono::seconds(5));
        std::vector<nlohmann::ordered_json> out;
        for (const auto& r : server.received()) {
            auto envelope = parse_envelope(r.body);
            if (!envelope) continue;
            for (const auto& item : envelope->items)
                if (item.header.value("type", "") == "event") out.push_back(nlohmann::ordered_json::parse(item.payload));
        }
        return out;
    }

    HttpServer server{[](const HttpServer::Received&) { return HttpServer::Reply{.status = 200}; }};
    std::atomic<bool> consent{false};
    std::shared_ptr<platform::crash::EngineCrashKeys> engine_keys = std::make_shared<platform::crash::EngineCrashKeys>();
    std::shared_ptr<monitoring::Monitor> monitor = std::make_shared<monitoring::Monitor>(engine_keys);
    std::shared_ptr<monitoring::CrashReporter> client;
};

} // namespace merivane::testing
