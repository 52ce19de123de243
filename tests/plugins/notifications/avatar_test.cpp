#include <fstream>

#include <gtest/gtest.h>

#include "notifications_fixture.hpp"
#include "plugins/notifications/avatar.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/image_cache.hpp"
#include "testing/log_capture.hpp"
#include "support/base64.hpp"

namespace merivane::notifications::testing {
namespace {

namespace fs = std::filesystem;
using merivane::testing::poll_until;

std::string b64(std::string_view bytes) { return base64::encode(bytes); }
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "pixels";

struct AvatarCase {
    std::string name;
    std::string icon;
    bool file;
    std::string log;
};
void PrintTo(const AvatarCase& c, std::ostream* os) { *os << c.name; }
class Avatars : public ::testing::TestWithParam<AvatarCase> {};

TEST_P(Avatars, AcceptOnlyDeclaredSmallImages) {
    merivane::testing::LogCapture log;
    NotifyApp app;
    auto path = materialize_avatar(app.handle(), GetParam().icon);
    EXPECT_EQ(path.has_value(), GetParam().file);
    if (path) {
        EXPECT_TRUE(fs::is_regular_file(*path));
    }
    if (!GetParam().log.empty()) {
        EXPECT_TRUE(log.contains(GetParam().log));
    } else {
        EXPECT_FALSE(log.contains("warning"));
    }
}
std::vector<Avatars::ParamType> avatars_cases() {
    return {AvatarCase{"Png", "data:image/png;base64," + b64(kPng), true, ""},
            AvatarCase{"Jpeg", "data:image/jpeg;base64," + b64(kJpeg), true, ""},
            AvatarCase{"WebAddress", "https://a.example/x.png", false, ""},
            AvatarCase{"NotBase64", "data:image/png," + kPng, false, ""},
            AvatarCase{"Webp", "data:image/webp;base64,AAAA", false, "[supported_format] Unsupported avatar mime type: image/webp"},
            AvatarCase{"Jpg", "data:image/jpg;base64,AAAA", false, "Unsupported avatar mime type: image/jpg"},
            AvatarCase{"Mismatch", "data:image/png;base64," + b64(kJpeg), false,
                       "[materialize_avatar] Avatar content does not match its declared type; skipping"},
            AvatarCase{"BadBase64", "data:image/png;base64,ab*d", false, "[decode_avatar] Failed to decode avatar: "},
            AvatarCase{"TooLarge", "data:image/png;base64," + std::string(174763 * 4, 'A'), false,
                       "[is_within_size_limit] Avatar is larger than 524288 bytes; skipping"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, Avatars, ::testing::ValuesIn(avatars_cases()),
    [](const auto& info) { return info.param.name; });

TEST(Avatars, TheLimitIsCheckedOnGroupsBeforeDecoding) {
    merivane::testing::LogCapture log;
    NotifyApp app;
    // 174762 groups are within the limit: the text is then decoded and found not to be a PNG.
    EXPECT_FALSE(materialize_avatar(app.handle(), "data:image/png;base64," + std::string(174762 * 4, 'A')));
    EXPECT_FALSE(log.contains("is_within_size_limit"));
    EXPECT_TRUE(log.contains("does not match its declared type"));
}

TEST(Avatars, AreWrittenOnceAndReused) {
    NotifyApp app;
    auto icon = "data:image/png;base64," + b64(kPng);
    auto first = materialize_avatar(app.handle(), icon);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(*first).parent_path(), app.data_folder() / "notifications" / "avatars");
    EXPECT_EQ(fs::path(*first).filename().string().size(), 43u + 4u);
    std::ofstream(*first) << "marker";
    EXPECT_EQ(materialize_avatar(app.handle(), icon), first);
    std::ifstream in(*first);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "marker");
}

TEST(Avatars, ReachTheToastAsItsImage) {
    NotifyApp app;
    app.set_context("C1");
    auto e = make_envelope("m");
    e.content.icon = "data:image/png;base64," + b64(kPng);
    center::publish(app.handle(), e);
    ASSERT_TRUE(app.wait_toasts(1));
    auto xml = app.toasts()[0].xml;
    EXPECT_NE(xml.find("<image placement=\"appLogoOverride\" hint-crop=\"circle\" src=\"file:///" +
                       (app.data_folder() / "notifications" / "avatars").string()),
              std::string::npos)
        << xml;
}

TEST(ImageCache, PathsFollowNamespaceAndKey) {
    NotifyApp app;
    auto a = image_cache::path_for(app.handle(), {"avatars", "key", "png"});
    auto b = image_cache::path_for(app.handle(), {"avatars", "key", "png"});
    auto c = image_cache::path_for(app.handle(), {"icons", "key", "png"});
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    EXPECT_EQ(a->filename().string().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), 43u);
}

TEST(ImageCache, PruneKeepsTheNewest256AndRemovesOldTemporaryFiles) {
    NotifyApp app;
    auto folder = app.data_folder() / "notifications" / "prune";
    fs::create_directories(folder);
    auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 300; ++i) {
        auto p = folder / ("img" + std::to_string(i) + ".png");
        std::ofstream(p) << i;
        fs::last_write_time(p, now - std::chrono::hours(1) + std::chrono::seconds(i));
    }
    std::ofstream(folder / "old.png.1-1.tmp") << "x";
    fs::last_write_time(folder / "old.png.1-1.tmp", now - std::chrono::seconds(61));
    std::ofstream(folder / "young.png.1-2.tmp") << "x";
    fs::last_write_time(folder / "young.png.1-2.tmp", now - std::chrono::seconds(30));
    image_cache::prune(folder);
    EXPECT_FALSE(fs::exists(folder / "img43.png"));
    EXPECT_TRUE(fs::exists(folder / "img44.png"));
    EXPECT_FALSE(fs::exists(folder / "old.png.1-1.tmp"));
    EXPECT_TRUE(fs::exists(folder / "young.png.1-2.tmp"));
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(folder)) images += entry.path().extension() == ".png";
    EXPECT_EQ(images, 256u);
    image_cache::prune(folder);
    EXPECT_TRUE(fs::exists(folder / "img44.png"));
}

} // namespace
} // namespace merivane::notifications::testing
