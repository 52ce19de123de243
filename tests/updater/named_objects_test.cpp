#include "platform/updater/named_objects.hpp"

#include <gtest/gtest.h>

#include <array>

#include "platform/updater/log_files.hpp"
#include "platform/updater/processes.hpp"
#include "support/random.hpp"

namespace merivane::platform::updater {
namespace {

using namespace std::chrono_literals;

TEST(NamedObjects, UpdateInProgressExistsWhileAnyHolderKeepsIt) {
    auto id = "com.merivane.test-" + random::hex_token(4);
    EXPECT_FALSE(is_update_in_progress(id).value());
    auto first = mark_update_in_progress(id);
    auto second = mark_update_in_progress(id);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(is_update_in_progress(id).value());
    first->reset();
    EXPECT_TRUE(is_update_in_progress(id).value());
    second->reset();
    EXPECT_FALSE(is_update_in_progress(id).value());
}

TEST(NamedObjects, ANamedEventCannotBeSharedByAccident) {
    auto name = ready_event_name("com.merivane.test", random::uuid_v4());
    EXPECT_TRUE(name.starts_with("Local\\com.merivane.test-update-ready-"));
    auto event = create_named_event(name);
    ASSERT_TRUE(event);
    auto clash = create_named_event(name);
    ASSERT_FALSE(clash);
    EXPECT_NE(clash.error().render().find("(os error 183)"), std::string::npos) << clash.error().render();
    EXPECT_FALSE(event->is_signalled());
    ASSERT_TRUE(signal_named_event(name));
    EXPECT_TRUE(event->is_signalled());
    EXPECT_TRUE(event->is_signalled()) << "manual reset: it stays set";
}

TEST(NamedObjects, WaitsPickTheLowestReadyPosition) {
    auto a = create_named_event(std::nullopt);
    auto b = create_named_event(std::nullopt);
    ASSERT_TRUE(a && b);
    std::array<int, 2> fds{a->wait_fd(), b->wait_fd()};
    EXPECT_EQ(wait_any(fds, 10ms).value(), std::nullopt);
    ASSERT_TRUE(b->signal());
    EXPECT_EQ(wait_any(fds, 10ms).value(), std::optional<std::size_t>(1));
    ASSERT_TRUE(a->signal());
    EXPECT_EQ(wait_any(fds, 10ms).value(), std::optional<std::size_t>(0)) << "a cancellation beats readiness";
}

TEST(NamedObjects, BootIdentifierIsTheFirstEightHexDigits) {
    EXPECT_EQ(parse_boot_id("0a1b2c3d-4e5f-6789-abcd-ef0123456789\n"), 0x0a1b2c3du);
    EXPECT_EQ(parse_boot_id("0a1b2c3"), std::nullopt);
    EXPECT_EQ(parse_boot_id("0a1b2c3g-0000"), std::nullopt);
    EXPECT_TRUE(read_boot_id());
}

TEST(LogFiles, CappedOpeningEmptiesOnlyALogPastOneMebibyte) {
    auto folder = std::filesystem::temp_directory_path() / ("merivane-log-" + random::hex_token(4));
    auto path = folder / "deep" / "windows-updater.log";
    for (auto [size, kept] : {std::pair{kLogCap, true}, std::pair{kLogCap + 1, false}}) {
        {
            auto fd = open_capped_log_file(path, false);
            ASSERT_TRUE(fd);
            ASSERT_EQ(::ftruncate(fd->get(), static_cast<off_t>(size)), 0);
        }
        auto reopened = open_capped_log_file(path, true);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(std::filesystem::file_size(path), kept ? size : 0u) << size;
    }
    EXPECT_EQ(logs_file_path("/d/update-result-windows.json", "x.log"), "/d/logs/x.log");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace merivane::platform::updater
