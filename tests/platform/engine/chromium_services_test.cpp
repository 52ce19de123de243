/*
 * Checks two translations of JSON: response headers rewritten for a download, and a settings
 * page's answer turned into ContentSettingRecord values. Both are driven by tables and call the
 * translating functions directly. The last test builds the settings object on an empty process
 * pointer, to show which questions it turns down and that its callback still gets an answer.
 */
#include <gtest/gtest.h>

#include "platform/engine/chromium/chromium_services.hpp"
#include "support/ascii.hpp"

// The Chromium engine's download headers, and its site settings as the settings page answers them.
namespace merivane::platform::engine::chromium {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(ChromiumDownloadHeaders, ResponsesBecomeAttachmentsKeepingTheirFileName) {
    struct Case {
        Json in;
        std::string disposition;
    };
    // In order: a missing header is added, "inline" is replaced while its file name parameter
    // stays, an existing attachment is left as it was down to its capital letter, and a value that
    // is no list still yields the one header.
    for (const Case& c : {Case{Json::array({{{"name", "Content-Type"}, {"value", "application/pdf"}}}), "attachment"},
                          Case{Json::array({{{"name", "content-disposition"}, {"value", "inline; filename=\"r.pdf\""}}}),
                               "attachment; filename=\"r.pdf\""},
                          Case{Json::array({{{"name", "Content-Disposition"}, {"value", "Attachment; filename=a"}}}),
                               "Attachment; filename=a"},
                          Case{Json("not a list"), "attachment"}}) {
        SCOPED_TRACE(c.in.dump());
        const auto out = attachment_response_headers(c.in);
        // Every matching header is collected, whatever its case, so an old "inline" left beside
        // the new value would fail the comparison with a list of one.
        std::vector<std::string> dispositions;
        for (const auto& h : out) {
            std::string name = h["name"];
            name = ascii::lower(name);
            if (name == "content-disposition") dispositions.push_back(h["value"]);
        }
        EXPECT_EQ(dispositions, std::vector<std::string>{c.disposition});
    }
}

// The settings page answers {setting, source} per type asked, in order; the source tells a site's
// own exception from the default and from what the user cannot change.
TEST(ChromiumSiteSettings, ThePagesAnswerBecomesRecordsBySource) {
    struct Case {
        Json entry;
        std::optional<ContentSettingRecord> record;
    };
    const auto record = [](int value, bool is_default, bool is_managed, bool is_embargoed) {
        return ContentSettingRecord{.type = 4, .value = value, .is_default = is_default, .is_managed = is_managed,
                                    .is_embargoed = is_embargoed};
    };
    // The setting decides the value: allow is 1, block 2, ask 3, and session_only falls to 0. The
    // source sets at most one flag: "policy", "extension", "kill-switch", "insecure-origin" and
    // "allowlist" all count as managed, while "preference" and "ads-filter-blacklist" set none. An
    // entry without a source, with a setting that is not a string, or that is no object has no
    // record.
    const Case cases[] = {
        {{{"setting", "ask"}, {"source", "default"}}, record(3, true, false, false)},
        {{{"setting", "allow"}, {"source", "preference"}}, record(1, false, false, false)},
        {{{"setting", "block"}, {"source", "policy"}}, record(2, false, true, false)},
        {{{"setting", "block"}, {"source", "extension"}}, record(2, false, true, false)},
        {{{"setting", "block"}, {"source", "kill-switch"}}, record(2, false, true, false)},
        {{{"setting", "block"}, {"source", "insecure-origin"}}, record(2, false, true, false)},
        {{{"setting", "allow"}, {"source", "allowlist"}}, record(1, false, true, false)},
        {{{"setting", "block"}, {"source", "embargo"}}, record(2, false, false, true)},
        {{{"setting", "block"}, {"source", "ads-filter-blacklist"}}, record(2, false, false, false)},
        {{{"setting", "session_only"}, {"source", "preference"}}, record(0, false, false, false)},
        {{{"setting", "allow"}}, std::nullopt},
        {{{"setting", 1}, {"source", "preference"}}, std::nullopt},
        {Json("allow"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        // Each entry is read alone, as the answer for type 4. A malformed one leaves its slot
        // empty but does not void the listing, so the outer result must be there in each case.
        const auto records = ProcessSiteSettings::records_of(Json::array({c.entry}), {4});
        ASSERT_TRUE(records.has_value());
        ASSERT_EQ(records->size(), 1u);
        const auto& got = records->front();
        ASSERT_EQ(got.has_value(), c.record.has_value());
        // Presence was compared just above, so an empty slot here is the expected one.
        if (!got) continue;
        EXPECT_EQ(got->type, c.record->type);
        EXPECT_EQ(got->value, c.record->value);
        EXPECT_EQ(got->is_default, c.record->is_default);
        EXPECT_EQ(got->is_managed, c.record->is_managed);
        EXPECT_EQ(got->is_embargoed, c.record->is_embargoed);
    }

    // The answer's order is the types'; one that does not fit them is no listing.
    const Json two = Json::array({{{"setting", "allow"}, {"source", "default"}}, {{"setting", "block"}, {"source", "preference"}}});
    // Types are paired with answers by position: 5 takes "allow" and 35 takes "block", whose value
    // is 2.
    const auto listed = ProcessSiteSettings::records_of(two, {5, 35});
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)[0]->type, 5);
    EXPECT_EQ((*listed)[1]->type, 35);
    EXPECT_EQ((*listed)[1]->value, 2);
    EXPECT_FALSE(ProcessSiteSettings::records_of(two, {5}).has_value());
    EXPECT_FALSE(ProcessSiteSettings::records_of(Json::object(), {}).has_value());
}

TEST(ChromiumSiteSettings, WithoutTheEnginesSettingOrItsProcessNothingIsListed) {
    // The outer optional is empty until the callback runs, the next one is empty when there is no
    // listing, and the innermost is one type's empty slot. This tells "not answered yet" from
    // "answered with nothing".
    std::optional<std::optional<std::vector<std::optional<ContentSettingRecord>>>> answer;
    ProcessSiteSettings settings{std::weak_ptr<ChromiumProcess>()};
    for (int type : {15, 58, 100, 106}) EXPECT_FALSE(settings.has_content_setting(type)) << type;
    EXPECT_TRUE(settings.has_content_setting(4));
    // Pins the size of the list, so adding or removing a type means changing this number too.
    EXPECT_EQ(ProcessSiteSettings::settings_types().size(), 34u);

    settings.read_site_permissions("file:///etc/passwd", [&](auto records) { answer = std::move(records); });
    ASSERT_TRUE(answer.has_value()) << "answered at once";
    EXPECT_FALSE(answer->has_value()) << "only http and https origins reach the engine";
    // Cleared so that the next assertion can only be met by the second call's answer.
    answer.reset();
    settings.read_site_permissions("https://a.example/page", [&](auto records) { answer = std::move(records); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value()) << "the process has ended";
    EXPECT_FALSE(settings.site_permissions("https://a.example/page").has_value());
}

} // namespace
} // namespace merivane::platform::engine::chromium
