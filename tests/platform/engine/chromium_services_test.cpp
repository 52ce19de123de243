#include <gtest/gtest.h>

#include "platform/engine/chromium/chromium_services.hpp"

// The Chromium engine's download headers and site settings against a recorded DevTools pipe.
namespace merivane::platform::engine::chromium {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

struct Sent {
    std::string method;
    Json params;
};

struct RecordingPipe {
    std::vector<Sent> sent;
    DevtoolsSend send() {
        return [this](std::string_view method, Json params, DevtoolsReply done) {
            sent.push_back({std::string(method), params});
            if (done) done(Json::object(), nullptr);
        };
    }
    std::size_t count(std::string_view method) const {
        return static_cast<std::size_t>(std::ranges::count_if(sent, [&](const Sent& s) { return s.method == method; }));
    }
};

TEST(ChromiumDownloadHeaders, ResponsesBecomeAttachmentsKeepingTheirFileName) {
    struct Case {
        Json in;
        std::string disposition;
    };
    for (const Case& c : {Case{Json::array({{{"name", "Content-Type"}, {"value", "application/pdf"}}}), "attachment"},
                          Case{Json::array({{{"name", "content-disposition"}, {"value", "inline; filename=\"r.pdf\""}}}),
                               "attachment; filename=\"r.pdf\""},
                          Case{Json::array({{{"name", "Content-Disposition"}, {"value", "Attachment; filename=a"}}}),
                               "Attachment; filename=a"},
                          Case{Json("not a list"), "attachment"}}) {
        SCOPED_TRACE(c.in.dump());
        const auto out = attachment_response_headers(c.in);
        std::vector<std::string> dispositions;
        for (const auto& h : out) {
            std::string name = h["name"];
            std::ranges::transform(name, name.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            if (name == "content-disposition") dispositions.push_back(h["value"]);
        }
        EXPECT_EQ(dispositions, std::vector<std::string>{c.disposition});
    }
}

TEST(ChromiumSiteSettings, SettingsAreAppliedListedPerOriginAndCleared) {
    RecordingPipe pipe;
    ProcessSiteSettings settings(pipe.send());
    settings.set_content_setting("https://a.example/page?x", "https://a.example/", 4, 1);
    settings.set_content_setting("https://a.example/other", "https://a.example/", 30, 2); // sound: no DevTools permission
    settings.set_content_setting("https://b.example/", "https://b.example/", 5, 2);
    settings.set_content_setting("https://a.example/", "https://a.example/", 4, 9); // not a value
    ASSERT_EQ(pipe.count("Browser.setPermission"), 2u);
    EXPECT_EQ(pipe.sent[0].params,
              (Json{{"permission", {{"name", "geolocation"}}}, {"setting", "granted"}, {"origin", "https://a.example"}}));
    EXPECT_EQ(pipe.sent[1].params["setting"], "denied");

    auto listed = settings.site_permissions("https://a.example/anything");
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]->type, 4);
    EXPECT_EQ((*listed)[0]->value, 1);
    EXPECT_EQ((*listed)[1]->type, 30);
    EXPECT_EQ((*listed)[1]->value, 2);
    EXPECT_FALSE(settings.site_permissions("not a url").has_value());

    pipe.sent.clear();
    settings.clear_site_permissions("https://a.example/");
    ASSERT_EQ(pipe.count("Browser.setPermission"), 1u);
    EXPECT_EQ(pipe.sent[0].params["setting"], "prompt");
    EXPECT_TRUE(settings.site_permissions("https://a.example/")->empty());
    EXPECT_EQ(settings.site_permissions("https://b.example/")->size(), 1u) << "other origins keep theirs";
}

} // namespace
} // namespace merivane::platform::engine::chromium
