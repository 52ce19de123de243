/*
 * Checks which window labels may call which command keys, and which scopes an admitted call
 * receives, by running check_plugin_access against two kinds of access list. The generated list is
 * built once and shared through acl(), and tables of expected results pin down its content. Small
 * lists built by hand then exercise rules in isolation: denial, execution context, wildcards,
 * scope order and a scope id with no entry. Scopes come back as pointers into the list that was
 * passed in, so expectations compare addresses, and that list must stay alive and in place while a
 * result is inspected.
 */
#include <gtest/gtest.h>

#include "framework/access_check.hpp"
#include "generated/resolved_acl.hpp"

namespace merivane::framework {
namespace {

// Built on first call and kept for the whole run. Returning a reference to one object matters:
// scope_ids and the global scope check compare addresses, which would never match against a second
// copy.
const AccessList& acl() {
    static const AccessList list = generated::build_resolved_acl();
    return list;
}

// The labels that WindowSetsOfKeys probes. A window missing here is never tried, so a key wrongly
// open to it would go unnoticed there.
const std::vector<std::string> all_labels = {
    "agent", "browser-url", "context-menu-window", "contexts-context-menu", "extensions-menu", "messenger-overlay",
    "notifications", "preview", "site-permissions", "snackbar", "sound", "split-screen-menu", "toasts", "tutorial",
    "tutorial-skip", "dialog-window", "downloads", "files", "main", "search"};
// Must stay a subset of all_labels, because an expected label that is never probed would make the
// comparison fail.
const std::vector<std::string> full_labels = {"dialog-window", "downloads", "files", "main", "messenger-overlay",
                                              "search"};

// The ids of the command scopes an admission carries, found by address in the list.
std::vector<std::uint64_t> scope_ids(const Admission& a) {
    // Ids keep the order of the admission's pointers. A pointer that is not an entry of acl() adds
    // nothing, so such a scope shows up as a missing id rather than as an error.
    std::vector<std::uint64_t> ids;
    for (const auto* scope : a.command_scopes)
        for (const auto& [id, s] : acl().command_scopes)
            if (&s == scope)
                ids.push_back(id);
    return ids;
}

// One expected decision for a key and label. For an admitted row, empty scopes means no command
// scope may be handed over, and a null global means the global scope must be null. For a refused
// row neither field is looked at.
struct AdmissionCase {
    const char* key;
    const char* label;
    bool admitted;
    std::vector<std::uint64_t> scopes = {};
    const char* global = nullptr; // plugin whose global scope is handed over
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// AdmissionCase. Without it, failing parameters would print as raw bytes.
void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.key << " from " << c.label; }

class AccessAdmission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(AccessAdmission, AdmitsOrRefuses) {
    const auto& c = GetParam();
    const auto r = check_plugin_access(acl(), c.key, c.label);
    // A fatal assertion, since the code below reads either the error or the value depending on
    // this outcome.
    ASSERT_EQ(r.has_value(), c.admitted) << (r ? std::string("admitted") : r.error().render());
    if (!r) {
        EXPECT_NE(r.error().message().find(c.key), std::string::npos) << r.error().message();
        // The label is searched for with its quotes, so the row with an empty label still demands
        // a visible \"\" in the message; a bare empty string would be found in any text.
        EXPECT_NE(r.error().message().find(std::string("\"") + c.label + "\""), std::string::npos)
            << r.error().message();
        return;
    }
    // Order counts as well as content, because two vectors are compared.
    EXPECT_EQ(scope_ids(*r), c.scopes);
    if (c.global)
        EXPECT_EQ(r->global_scope, &acl().global_scopes.at(c.global));
    else
        EXPECT_EQ(r->global_scope, nullptr);
}

// Rows often come in pairs that differ only in the window, so a grant that becomes too wide or too
// narrow fails one of them. The same command can also carry different scopes: fetch gives main
// scope 2 but browser-url scope 8. Other rows cover an unlisted label, a label differing only in
// case, an empty label, a second bar in the key and an empty command name.
INSTANTIATE_TEST_SUITE_P(
    AccessList, AccessAdmission,
    ::testing::Values(
        AdmissionCase{"plugin:window|maximize", "browser-url", false},
        AdmissionCase{"plugin:window|maximize", "messenger-overlay", true},
        AdmissionCase{"plugin:window|close", "messenger-overlay", true},
        AdmissionCase{"plugin:window|close", "tutorial", true},
        AdmissionCase{"plugin:window|set_fullscreen", "tutorial", false},
        AdmissionCase{"plugin:window|set_fullscreen", "main", true},
        AdmissionCase{"plugin:window|start_dragging", "main", false},
        AdmissionCase{"plugin:notification|notify", "main", false},
        AdmissionCase{"plugin:dialog|open", "main", false},
        AdmissionCase{"plugin:window-state|save_window_state", "main", false},
        AdmissionCase{"plugin:updater|check", "main", false},
        AdmissionCase{"plugin:window|close", "settings", false},
        AdmissionCase{"plugin:window|close", "Main", false},
        AdmissionCase{"plugin:window|close", "", false},
        AdmissionCase{"plugin:opener|open_url", "agent", true, {1}, "opener"},
        AdmissionCase{"plugin:opener|open_url", "main", true, {}, "opener"},
        AdmissionCase{"plugin:opener|open_path", "agent", false},
        AdmissionCase{"plugin:opener|open_path", "files", true, {7}, "opener"},
        AdmissionCase{"plugin:opener|reveal_item_in_dir", "downloads", true, {}, "opener"},
        AdmissionCase{"plugin:http|fetch", "agent", false},
        AdmissionCase{"plugin:http|fetch", "main", true, {2}},
        AdmissionCase{"plugin:http|fetch", "browser-url", true, {8}},
        AdmissionCase{"plugin:http|fetch", "messenger-overlay", true, {2}},
        AdmissionCase{"plugin:http|fetch_cancel", "search", true, {3}},
        AdmissionCase{"plugin:http|fetch_send", "browser-url", true, {10}},
        AdmissionCase{"plugin:http|fetch_read_body", "browser-url", true, {11}},
        AdmissionCase{"plugin:http|fetch_cancel_body", "dialog-window", true, {6}},
        AdmissionCase{"plugin:fs|exists", "files", true, {}, "fs"},
        AdmissionCase{"plugin:fs|read_file", "main", true, {}, "fs"},
        AdmissionCase{"plugin:fs|read_file", "toasts", false},
        AdmissionCase{"plugin:fs|scope-app-index", "main", true, {}, "fs"},
        AdmissionCase{"plugin:global-shortcut|register", "toasts", false},
        AdmissionCase{"plugin:global-shortcut|register", "search", true},
        AdmissionCase{"plugin:os|arch", "sound", false},
        AdmissionCase{"plugin:os|arch", "downloads", true},
        AdmissionCase{"plugin:event|emit_to", "main", true},
        AdmissionCase{"plugin:event|emit_to", "sound", true},
        AdmissionCase{"plugin:drag|start_drag", "preview", false},
        AdmissionCase{"plugin:drag|start_drag", "main", true},
        AdmissionCase{"plugin:app|framework_version", "snackbar", true},
        AdmissionCase{"plugin:webview|create_webview_window", "agent", false},
        AdmissionCase{"plugin:fs|read_file|extra", "main", false},
        AdmissionCase{"plugin:window|", "main", false}));

struct EveryLabelCase {
    const char* key;
    std::vector<std::string> admitted;
};

// Compares the whole set of admitted windows per key, so an extra window fails just as a missing
// one does. The empty set for start_dragging means that no probed label may use it.
TEST(AccessCheckTest, WindowSetsOfKeys) {
    const std::vector<EveryLabelCase> cases = {
        {"plugin:webview|create_webview_window", full_labels},
        {"plugin:webview|webview_size", all_labels},
        {"plugin:os|locale", all_labels},
        {"plugin:os|arch", full_labels},
        {"plugin:fs|watch", full_labels},
        {"plugin:http|fetch", {"browser-url", "dialog-window", "downloads", "files", "main", "messenger-overlay",
                               "search"}},
        {"plugin:opener|open_url", {"agent", "dialog-window", "downloads", "files", "main", "messenger-overlay",
                                    "search"}},
        {"plugin:window|start_dragging", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& label : all_labels)
            if (check_plugin_access(acl(), c.key, label))
                got.push_back(label);
        // Both sides are sorted because all_labels is not in alphabetical order: dialog-window
        // comes after tutorial-skip.
        std::ranges::sort(got);
        auto want = c.admitted;
        std::ranges::sort(want);
        EXPECT_EQ(got, want) << c.key;
    }
}

// Counts grants directly in the list, without the check itself. It shows that overlap really
// occurs, for example five grants for fs|exists from files, so the admission rows also cover
// merging several matches.
TEST(AccessCheckTest, OverlappingSetsMatchSeveralGrants) {
    const auto matching = [](std::string_view key, std::string_view label) {
        std::size_t n = 0;
        // Adds one per grant at most, however many of its patterns match. The lookup with at
        // throws if the key has no entry.
        for (const auto& g : acl().allowed.at(std::string(key)))
            n += std::ranges::any_of(g.windows, [&](const LabelPattern& p) { return p.matches(label); });
        return n;
    };
    EXPECT_EQ(matching("plugin:window|close", "messenger-overlay"), 2u);
    EXPECT_EQ(matching("plugin:window|close", "main"), 1u);
    EXPECT_EQ(matching("plugin:fs|exists", "files"), 5u);
    EXPECT_EQ(matching("plugin:event|emit_to", "main"), 2u);
    EXPECT_EQ(matching("plugin:event|emit_to", "sound"), 1u);
}

// With own_commands set, a key without a plugin prefix is decided by its grants: main is admitted,
// files is still refused, and no global scope is attached.
TEST(AccessCheckTest, OwnCommandsAreNotLookedUpUnlessFlagged) {
    EXPECT_FALSE(check_plugin_access(acl(), "db_execute_mutation", "main").has_value());

    AccessList list;
    list.own_commands = true;
    CommandGrant grant;
    grant.windows.push_back(MUST(LabelPattern::compile("main")));
    list.allowed["db_execute_mutation"].push_back(std::move(grant));
    const auto r = check_plugin_access(list, "db_execute_mutation", "main");
    ASSERT_TRUE(r.has_value()) << r.error().render();
    EXPECT_EQ(r->global_scope, nullptr);
    EXPECT_FALSE(check_plugin_access(list, "db_execute_mutation", "files").has_value());
}

// A small list that shows denial, contexts, wildcards and scope handling.
class HandMadeList : public ::testing::Test {
protected:
    // Builds a grant for the given label patterns. Leaving out the scope gives a grant that admits
    // without handing over a command scope, which differs from naming an id that does not exist.
    static CommandGrant grant(std::vector<std::string> labels, std::optional<std::uint64_t> scope = std::nullopt,
                              ExecutionContext ctx = ExecutionContext::Local) {
        CommandGrant g;
        g.context = ctx;
        for (auto& l : labels)
            g.windows.push_back(MUST(LabelPattern::compile(std::move(l))));
        g.scope_id = scope;
        return g;
    }

    // Runs before each test on a fresh fixture, so the tests cannot affect one another. The order
    // of the three fs|read grants matters, as the scope order test relies on it.
    void SetUp() override {
        list.allowed["plugin:fs|read"].push_back(grant({"*"}, 1));
        list.allowed["plugin:fs|read"].push_back(grant({"files"}, 1));
        list.allowed["plugin:fs|read"].push_back(grant({"f*"}, 2));
        list.denied["plugin:fs|read"].push_back(grant({"files-secret"}));
        list.allowed["plugin:fs|remote"].push_back(grant({"main"}, std::nullopt, ExecutionContext::Remote));
        // Id 99 is deliberately left without an entry in command_scopes.
        list.allowed["plugin:fs|dangling"].push_back(grant({"main"}, 99));
        list.command_scopes[1].allow.push_back(Json{{"path", "$APPDATA/**"}});
        list.command_scopes[2].allow.push_back(Json{{"path", "$APPLOG/**"}});
        list.global_scopes["fs"].allow.push_back(Json{{"path", "**"}});
    }

    AccessList list;
};

// The label files-secret also matches the allowed patterns * and f*, so only the denied grant can
// account for the refusal.
TEST_F(HandMadeList, DeniedGrantWinsOverAllowed) {
    const auto r = check_plugin_access(list, "plugin:fs|read", "files-secret");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("files-secret"), std::string::npos);
}

// For files all three grants match, with scope ids 1, 1 and 2. The result holds 1 and 2: the
// repeat is dropped and the order of first appearance is kept. For main only * matches, leaving
// scope 1.
TEST_F(HandMadeList, ScopesOfAllAdmittingGrantsInOrderWithoutRepeats) {
    const auto r = check_plugin_access(list, "plugin:fs|read", "files");
    ASSERT_TRUE(r.has_value()) << r.error().render();
    // Fatal, so that the indexing below cannot run past the end.
    ASSERT_EQ(r->command_scopes.size(), 2u);
    EXPECT_EQ(r->command_scopes[0], &list.command_scopes.at(1));
    EXPECT_EQ(r->command_scopes[1], &list.command_scopes.at(2));
    EXPECT_EQ(r->global_scope, &list.global_scopes.at("fs"));

    const auto other = check_plugin_access(list, "plugin:fs|read", "main");
    ASSERT_TRUE(other.has_value());
    ASSERT_EQ(other->command_scopes.size(), 1u);
    EXPECT_EQ(other->command_scopes[0], &list.command_scopes.at(1));
}

// Tested both ways: a remote grant does not admit a local caller, and the local * grant does not
// admit a remote one. Leaving out the last argument means a local caller.
TEST_F(HandMadeList, ContextMustMatchTheCaller) {
    EXPECT_FALSE(check_plugin_access(list, "plugin:fs|remote", "main").has_value());
    EXPECT_TRUE(check_plugin_access(list, "plugin:fs|remote", "main", ExecutionContext::Remote).has_value());
    EXPECT_FALSE(check_plugin_access(list, "plugin:fs|read", "main", ExecutionContext::Remote).has_value());
}

// Key, window and context all match here, so the refusal comes from the unresolved scope id, which
// the message must name. Admitting the call without its scope would hide the broken reference.
TEST_F(HandMadeList, GrantNamingAMissingScopeIsRefused) {
    const auto r = check_plugin_access(list, "plugin:fs|dangling", "main");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("99"), std::string::npos);
}

} // namespace
} // namespace merivane::framework
