/*
 * Pins the generated access list: which commands are granted, to which window labels and with
 * which scopes. Totals come first, then counts per plugin, label groups, the order of grants
 * within selected keys, and the scope values. The tests share one list through acl(), except the
 * last, which builds two of its own. Many numbers depend on each other, so a changed permission
 * usually means updating several tests together.
 */
#include <gtest/gtest.h>

#include <set>

#include "generated/resolved_acl.hpp"

namespace merivane::generated {
namespace {

using framework::AccessList;
using framework::CommandGrant;
using framework::ExecutionContext;

// Scope values are compared as whole objects, so a stored value with an additional member would
// not equal one made here.
Json url(const char* p) { return Json{{"url", p}}; }
Json path(const char* p) { return Json{{"path", p}}; }

const AccessList& acl() {
    static const AccessList list = build_resolved_acl();
    return list;
}

// Turns the patterns of a grant back into their source text, in stored order, so that grants can
// be compared with plain string lists.
std::vector<std::string> labels(const CommandGrant& g) {
    std::vector<std::string> out;
    for (const auto& p : g.windows)
        out.push_back(p.text());
    return out;
}

// Fifteen labels in alphabetical order. Comparisons are by whole vector, so order matters as well
// as content.
const std::vector<std::string> light = {
    "agent",    "browser-url", "context-menu-window", "contexts-context-menu", "extensions-menu",
    "messenger-overlay", "notifications", "preview", "site-permissions", "snackbar",
    "sound",    "split-screen-menu", "toasts", "tutorial", "tutorial-skip"};
// Six labels; "messenger-overlay" is in both groups.
const std::vector<std::string> full = {"dialog-window", "downloads", "files", "main", "messenger-overlay", "search"};

TEST(ResolvedAclTest, HasTheFixedSize) {
    const auto& list = acl();
    std::size_t grants = 0, patterns = 0;
    for (const auto& [key, gs] : list.allowed) {
        grants += gs.size();
        for (const auto& g : gs)
            patterns += g.windows.size();
    }
    EXPECT_EQ(list.allowed.size(), 165u);
    EXPECT_EQ(grants, 318u);
    // Follows from the groups counted further down: 101 light grants with 15 labels, 211 full ones
    // with 6, and 6 grants with a single label give 1515 + 1266 + 6 = 2787.
    EXPECT_EQ(patterns, 2787u);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_FALSE(list.own_commands);

    ASSERT_EQ(list.command_scopes.size(), 12u);
    std::size_t scope_values = 0;
    // Ids must run from 1 to 12 without gaps, and the walk must visit them in ascending order.
    std::uint64_t expected_id = 1;
    for (const auto& [id, scope] : list.command_scopes) {
        EXPECT_EQ(id, expected_id++);
        EXPECT_TRUE(scope.deny.empty());
        scope_values += scope.allow.size();
    }
    // Two values for each of ids 1 to 6 and one for each of ids 7 to 12: 12 + 6 = 18.
    EXPECT_EQ(scope_values, 18u);

    ASSERT_EQ(list.global_scopes.size(), 2u);
    EXPECT_EQ(list.global_scopes.at("fs").allow.size(), 58u);
    EXPECT_EQ(list.global_scopes.at("opener").allow.size(), 4u);
    for (const auto& [name, scope] : list.global_scopes)
        EXPECT_TRUE(scope.deny.empty()) << name;
}

TEST(ResolvedAclTest, KeysPerPluginAndKeyForm) {
    // The sixteen counts add up to the 165 keys checked above.
    const std::map<std::string, std::size_t> expected = {
        {"app", 8},  {"drag", 1},  {"event", 4},     {"fs", 27},       {"global-shortcut", 4}, {"http", 5},
        {"image", 5}, {"log", 1},  {"menu", 22},     {"opener", 3},    {"os", 7},              {"path", 8},
        {"resources", 1}, {"tray", 12}, {"webview", 12}, {"window", 45}};
    std::map<std::string, std::size_t> counted;
    for (const auto& [key, gs] : acl().allowed) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        const auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        // "plugin:" has seven characters. In "plugin:fs|stat" the bar is at 9, so substr(7, 2)
        // gives "fs". A name seen for the first time starts at zero.
        ++counted[key.substr(7, bar - 7)];
        // The bounds are met by real keys: "plugin:fs|stat" has 14 characters,
        // "plugin:menu|set_as_windows_menu_for_nsapp" has 41.
        EXPECT_GE(key.size(), 14u) << key;
        EXPECT_LE(key.size(), 41u) << key;
        EXPECT_GE(gs.size(), 1u);
        EXPECT_LE(gs.size(), 5u);
    }
    EXPECT_EQ(counted, expected);
    EXPECT_TRUE(acl().allowed.contains("plugin:app|framework_version"));
    EXPECT_TRUE(acl().allowed.contains("plugin:fs|scope-app-index"));
    // The window plugin has 45 keys, but this command is not among them.
    EXPECT_FALSE(acl().allowed.contains("plugin:window|start_dragging"));
}

TEST(ResolvedAclTest, EveryGrantIsLocalWithOneOfFourLabelGroups) {
    std::map<std::string, std::size_t> by_group;
    std::vector<std::pair<std::string, std::uint64_t>> scoped;
    for (const auto& [key, gs] : acl().allowed) {
        for (const auto& g : gs) {
            EXPECT_EQ(g.context, ExecutionContext::Local) << key;
            EXPECT_TRUE(g.webviews.empty()) << key;
            // Each grant must equal one of the four lists exactly; a missing, extra or reordered
            // label ends in ADD_FAILURE with the key.
            const auto ls = labels(g);
            if (ls == light)
                ++by_group["light"];
            else if (ls == full)
                ++by_group["full"];
            else if (ls == std::vector<std::string>{"browser-url"})
                ++by_group["browser-url"];
            else if (ls == std::vector<std::string>{"agent"})
                ++by_group["agent"];
            else
                ADD_FAILURE() << key << " has an unexpected label list";
            // Most grants carry no scope id. Those that do are collected in the order of the walk,
            // by key and then by position within the key.
            if (g.scope_id)
                scoped.emplace_back(key, *g.scope_id);
        }
    }
    EXPECT_EQ(by_group, (std::map<std::string, std::size_t>{
                            {"agent", 1}, {"browser-url", 5}, {"full", 211}, {"light", 101}}));
    // Twelve entries use each of the ids 1 to 12 once. Where a command has two scoped grants, the
    // lower id comes first; the comparison relies on `allowed` being walked in key order.
    const std::vector<std::pair<std::string, std::uint64_t>> expected_scoped = {
        {"plugin:http|fetch", 2},          {"plugin:http|fetch", 8},           {"plugin:http|fetch_cancel", 3},
        {"plugin:http|fetch_cancel", 9},   {"plugin:http|fetch_cancel_body", 6}, {"plugin:http|fetch_cancel_body", 12},
        {"plugin:http|fetch_read_body", 5}, {"plugin:http|fetch_read_body", 11}, {"plugin:http|fetch_send", 4},
        {"plugin:http|fetch_send", 10},    {"plugin:opener|open_path", 7},     {"plugin:opener|open_url", 1}};
    EXPECT_EQ(scoped, expected_scoped);
}

// Shapes: the stored order of label groups within a key.
TEST(ResolvedAclTest, GrantShapesOfKeys) {
    struct ShapeCase {
        const char* key;
        std::vector<std::vector<std::string>> groups;
    };
    const std::vector<std::string> bu = {"browser-url"}, ag = {"agent"};
    // Repeated groups are meant literally: "plugin:window|is_fullscreen" holds two separate grants
    // with the full list, and they are not merged. The cases cover keys with one to five grants.
    const std::vector<ShapeCase> cases = {
        {"plugin:window|close", {light, full}},
        {"plugin:window|is_fullscreen", {light, full, full}},
        {"plugin:window|maximize", {full}},
        {"plugin:event|emit_to", {light, full, full}},
        {"plugin:event|emit", {light, full}},
        {"plugin:drag|start_drag", {full, full}},
        {"plugin:fs|exists", {full, full, full, full, full}},
        {"plugin:fs|stat", {full, full, full, full}},
        {"plugin:fs|read_file", {full, full, full}},
        {"plugin:fs|write", {full, full}},
        {"plugin:fs|scope-app-recursive", {full}},
        {"plugin:http|fetch_send", {full, bu}},
        {"plugin:opener|open_url", {ag, full}},
        {"plugin:os|locale", {light, full}},
        {"plugin:os|arch", {full}},
        {"plugin:webview|webview_size", {light, full}},
        {"plugin:webview|create_webview_window", {full}},
        {"plugin:menu|set_as_windows_menu_for_nsapp", {light, full}},
    };
    for (const auto& c : cases) {
        const auto it = acl().allowed.find(c.key);
        // Stops here for a missing key, because `it` is dereferenced below.
        ASSERT_NE(it, acl().allowed.end()) << c.key;
        std::vector<std::vector<std::string>> got;
        for (const auto& g : it->second)
            got.push_back(labels(g));
        EXPECT_EQ(got, c.groups) << c.key;
    }
}

TEST(ResolvedAclTest, ScopeValuesInStoredOrder) {
    const auto& cs = acl().command_scopes;
    EXPECT_EQ(cs.at(1).allow, (std::vector<Json>{url("http://*"), url("https://*")}));
    // Ids 2 to 6 allow loopback addresses besides https, while 8 to 12 allow https alone. For
    // "plugin:http|fetch_send" that gives the full group scope 4 and "browser-url" scope 10, so
    // the latter cannot fetch from loopback.
    for (std::uint64_t id = 2; id <= 6; ++id)
        EXPECT_EQ(cs.at(id).allow, (std::vector<Json>{url("https://*"), url("http://127.0.0.1:*/*")}));
    EXPECT_EQ(cs.at(7).allow, (std::vector<Json>{path("**")}));
    for (std::uint64_t id = 8; id <= 12; ++id)
        EXPECT_EQ(cs.at(id).allow, (std::vector<Json>{url("https://*")}));

    EXPECT_EQ(acl().global_scopes.at("opener").allow,
              (std::vector<Json>{url("mailto:*"), url("tel:*"), url("http://*"), url("https://*")}));

    const auto& fs = acl().global_scopes.at("fs").allow;
    ASSERT_EQ(fs.size(), 58u);
    std::vector<std::string> paths;
    for (const auto& v : fs) {
        // One member per value, so nothing besides "path" can go unnoticed when the text is
        // extracted.
        ASSERT_EQ(v.size(), 1u);
        paths.push_back(v.at("path").get<std::string>());
    }
    const std::vector<std::string> roots = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
    // Starts with the five bare roots; the loop then appends to this copy.
    std::vector<std::string> expected(roots);
    for (int round = 0; round < 5; ++round)
        for (const auto& r : roots) {
            expected.push_back(r);
            expected.push_back(r + (round < 2 ? "/*" : "/**"));
        }
    expected.push_back("**");
    expected.push_back("$APPLOCALDATA/*/.screenshots");
    expected.push_back("$APPLOCALDATA/*/.screenshots/**");
    EXPECT_EQ(paths, expected);
}

TEST(ResolvedAclTest, TwentyDistinctLabels) {
    std::set<std::string> all;
    for (const auto& [key, gs] : acl().allowed)
        for (const auto& g : gs)
            for (const auto& p : g.windows)
                all.insert(p.text());
    // 15 light and 6 full labels share "messenger-overlay", which leaves 20. The single-label
    // groups add nothing new.
    EXPECT_EQ(all.size(), 20u);
    // No label contains a wildcard, so each pattern matches just the window of that name. A new
    // glob would widen access and fail here.
    for (const auto& l : all)
        EXPECT_EQ(l.find_first_of("*?["), std::string::npos) << l;
}

TEST(ResolvedAclTest, EachBuildIsIndependent) {
    auto a = build_resolved_acl();
    const auto b = build_resolved_acl();
    // Emptying one list must leave the other whole, which would fail if both results shared their
    // map.
    a.allowed.clear();
    EXPECT_EQ(b.allowed.size(), 165u);
}

} // namespace
} // namespace merivane::generated
