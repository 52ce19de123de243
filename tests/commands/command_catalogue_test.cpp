#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "commands/bindings.hpp"
#include "commands/command_catalogue.hpp"
#include "commands/command_table.hpp"
#include "commands/event_catalogue.hpp"
#include "support/catalogue/builtins.hpp"
#include "support/catalogue/render.hpp"
#include "testing/golden_catalogue.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/args/mutation_context.hpp"
#include "types/args/script_inputs.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"
#include "types/shared_enums.hpp"
#include "types/window/window_events.hpp"

namespace merivane::commands {
namespace {

using catalogue::Kind;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;

// A compact form of a description: text, str (the bare primitive), path, bool, i32, u64, usize,
// ?X (nullable), [X] (list), chan<X>, T!E (result wrapper), () (nothing), a named type by name,
// any (opaque), - (no result).
std::string form(const TypeDescription& d) {
    switch (d.kind) {
    case Kind::Primitive: return std::string(catalogue::primitive_name(d.primitive));
    case Kind::Nullable: return "?" + form(d.children[0]);
    case Kind::Tuple: return d.children.empty() ? "()" : "tuple";
    case Kind::Opaque: return "any";
    case Kind::Reference: {
        const auto& ref = d.ref();
        auto arg = [&](std::string_view name) {
            for (const auto& a : ref.arguments)
                if (a.name == name) return form(a.type);
            return std::string("?missing");
        };
        if (ref.identity == catalogue::builtin::text_identity) return "text";
        if (ref.identity == catalogue::builtin::path_identity) return "path";
        if (ref.identity == catalogue::builtin::list_identity) return "[" + arg("T") + "]";
        if (ref.identity == catalogue::builtin::result_identity) return arg("T") + "!" + arg("E");
        if (ref.identity == catalogue::builtin::channel_identity) return "chan<" + arg("TSend") + ">";
        return ref.identity.str().substr(ref.identity.str().rfind("::") + 2);
    }
    default: return std::string(catalogue::kind_name(d.kind));
    }
}

// Commands whose argument type only the area that registers the body describes: at this layer it
// is any value, so their arguments are not compared with the program's.
const std::set<std::string_view> kUndescribedArguments = {"analytics_capture"};

class CommandCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        auto list = command_type_list(types);
        ASSERT_TRUE(list.has_value()) << list.error().render();
        commands = std::move(*list);
    }
    TypeCatalogue types;
    std::vector<catalogue::CommandDescription> commands;
};

// The listed commands in the checked-in catalogue's order, each with its kind, arguments, result
// and doc exactly as the program prints them.
TEST_F(CommandCatalogue, ListsTheCommandsInOrderWithTheirKindsArgumentsAndResults) {
    const Json& catalogued = merivane::testing::golden_catalogue()["commands"];
    ASSERT_EQ(commands.size(), catalogued.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        Json described = catalogue::render(commands[i]);
        Json expected = catalogued[i];
        ASSERT_EQ(described["name"], expected["name"]) << "position " << i + 1;
        if (kUndescribedArguments.contains(commands[i].name.str())) {
            EXPECT_EQ(described["args"].size(), expected["args"].size()) << commands[i].name.str();
            described.erase("args");
            expected.erase("args");
        }
        EXPECT_EQ(described, expected) << commands[i].name.str();
    }
}

TEST_F(CommandCatalogue, LeavesOutTheSixteenAndKeepsEveryListedCommandInTheTable) {
    std::set<std::string_view> listed;
    for (const auto& c : commands) listed.insert(c.name);
    std::size_t left = 0;
    for (const auto& entry : command_table()) {
        if (listed.contains(entry.name)) continue;
        ++left;
        EXPECT_TRUE(entry.name.find("native") != std::string_view::npos || entry.name == "make_screenshot" ||
                    entry.name == "agent_bridge_reject" || entry.name == "get_os_application_list" ||
                    entry.name == "enumerate_os_windows")
            << entry.name;
    }
    EXPECT_EQ(left, 16u);
    for (const auto& c : commands) EXPECT_NE(find_command(c.name), nullptr) << c.name;
}

TEST_F(CommandCatalogue, DocCommentsKeepTheirBlanksAndEmptyLines) {
    auto doc = [&](std::string_view name) {
        for (const auto& c : commands)
            if (c.name == name) return c.doc;
        return std::string("?missing");
    };
    std::size_t documented = std::count_if(commands.begin(), commands.end(), [](const auto& c) { return !c.doc.empty(); });
    EXPECT_EQ(documented, 26u);
    EXPECT_EQ(doc("sleep"),
              " Перевести систему в спящий режим.\n\n - `hibernate = false` — обычный \"сон\" (Suspend).\n"
              " - `hibernate = true` — гибернация (Hibernate).");
    EXPECT_EQ(doc("show_window_without_focus"), " Показывает окно, не отдавая ему фокус");
    EXPECT_EQ(doc("clipboard_read"), " Читает текст и JSON канваса.");
    EXPECT_EQ(doc("set_crash_dumps_enabled").find("\n\n"), doc("set_crash_dumps_enabled").find('\n'));
    EXPECT_NE(doc("agent_register_attachment_paths").find("холст.\n\n Регистрируем"), std::string::npos);
    for (auto name : {"take_launch_notification_route", "show_window_without_focus", "reveal_main_window",
                      "get_active_window_label"})
        EXPECT_FALSE(doc(name).ends_with(".")) << name;
    EXPECT_EQ(doc("get_app_locale"), "");
}

TEST_F(CommandCatalogue, OneResultAndOneJsonResultEntryAndASecondBuildAddsNothing) {
    ASSERT_TRUE(event_type_list(types).has_value());
    auto count = [&](std::string_view name) {
        return std::count_if(types.entries().begin(), types.entries().end(),
                             [&](const auto& e) { return e.named.name == name; });
    };
    EXPECT_EQ(count("Result"), 1);
    EXPECT_EQ(count("JsonResult"), 1);
    std::set<std::string> identities;
    for (const auto& e : types.entries()) EXPECT_TRUE(identities.insert(e.identity).second) << e.identity;

    std::size_t before = types.size();
    auto again = command_type_list(types);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, commands);
    EXPECT_EQ(types.size(), before);
}

TEST(EventCatalogue, DiskChangeEventRegistersItsFiveEntries) {
    TypeCatalogue types;
    auto event = wire::describe<types::events::DiskChangeEvent>(types);
    ASSERT_TRUE(event.has_value()) << event.error().render();
    std::set<std::string> names;
    for (const auto& e : types.entries())
        if (!e.identity.starts_with("builtin::")) names.insert(e.named.name);
    EXPECT_EQ(names, (std::set<std::string>{"DiskChangeEvent", "JsonResult", "DiskList", "Disk", "Error"}));
    EXPECT_EQ(event->ref().identity, "merivane_lib::types::disk::DiskChangeEvent");
    const auto* disk_change = types.find(event->ref().identity);
    ASSERT_NE(disk_change, nullptr);
    const auto& payload = disk_change->structure->fields;
    EXPECT_EQ(payload.form, catalogue::FieldsForm::Unnamed);
    EXPECT_EQ(form(payload.fields.at(0).described()), "JsonResult");
    EXPECT_EQ(payload.fields[0].described().ref().arguments.at(0).name, "T");
    EXPECT_EQ(form(payload.fields[0].described().ref().arguments.at(0).type), "DiskList");
    EXPECT_EQ(form(payload.fields[0].described().ref().arguments.at(1).type), "Error");

    const auto* disk = types.find("merivane_lib::types::disk::Disk");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->location.file, "src/types/disk");
    EXPECT_TRUE(disk->structure->attributes.empty());
}

// The icon record and the messenger probe's request set, as their descriptors give them.
TEST(EventCatalogue, IconThemeAndProbeRequestCarryTheirWireRules) {
    TypeCatalogue types;
    ASSERT_TRUE(wire::describe<std::vector<types::Icon>>(types).has_value());
    ASSERT_TRUE(wire::describe<types::args::TelegramProbeRequest>(types).has_value());
    auto find = [&](std::string_view identity) -> const catalogue::NamedTypeDescription& {
        const auto* n = types.find(identity);
        if (!n) throw std::runtime_error(std::string(identity));
        return *n;
    };
    auto rule = [](const catalogue::AttributeMap& a, std::string_view key) {
        const auto* v = a.find(key);
        return v ? std::get<std::string>(*v) : std::string("-");
    };
    const auto& icon = find("merivane_lib::types::get_icon_and_app_from_file::Icon");
    EXPECT_EQ(rule(icon.structure->attributes, catalogue::attr::rename_all_on_read), "camelCase");
    EXPECT_EQ(form(icon.structure->fields.fields[1].described()), "u32");

    const auto& theme = find("merivane_lib::plugins::browser::scripts::telegram::TelegramTheme");
    EXPECT_EQ(rule(theme.structure->attributes, catalogue::attr::rename_all_on_write), "lowercase");

    const auto& probe = find("merivane_lib::plugins::browser::scripts::telegram::TelegramProbeRequest");
    EXPECT_TRUE(probe.doc.starts_with(" Типизированный набор запросов к telegram-пробе (`globalThis.guardedRequest`).\n"));
    EXPECT_TRUE(probe.doc.ends_with("\n ограничивается этим списком операций."));
    EXPECT_EQ(rule(probe.structure->attributes, catalogue::attr::tag), "type");
    std::vector<std::string> with_rule;
    for (const auto& v : probe.structure->variants)
        if (rule(v.attributes, catalogue::attr::rename_all_on_read) == "camelCase") with_rule.push_back(v.name);
    EXPECT_EQ(with_rule, (std::vector<std::string>{"OpenChat", "GetAvatar", "SetLang"}));
    EXPECT_EQ(probe.structure->variants.size(), 12u);
    EXPECT_EQ(wire::to_text(types::args::TelegramProbeRequest(types::args::TelegramThemeChoice{types::TelegramTheme::Night})),
              R"({"type":"setTheme","theme":"night"})");
}

TEST(EventCatalogue, EmptyPayloadsTakeTheirOwnForms) {
    TypeCatalogue types;
    auto events = event_type_list(types);
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(events->size(), event_list().size());
    auto structure = [&](std::string_view name) -> const TypeDescription& {
        for (const auto& e : types.entries())
            if (e.named.name == name) return *e.named.structure;
        throw std::runtime_error(std::string(name));
    };
    EXPECT_EQ(structure("FoldWindowEvent").fields.form, catalogue::FieldsForm::Unnamed);
    EXPECT_TRUE(structure("FoldWindowEvent").fields.fields.empty());
    EXPECT_EQ(structure("AppExitConfirmRequested").fields.form, catalogue::FieldsForm::Unit);
    ASSERT_TRUE(wire::describe<types::args::EmptyMutationArgs>(types).has_value());
    EXPECT_EQ(structure("EmptyMutationArgs").fields.form, catalogue::FieldsForm::Named);
    EXPECT_TRUE(structure("EmptyMutationArgs").fields.fields.empty());
}

} // namespace
} // namespace merivane::commands
