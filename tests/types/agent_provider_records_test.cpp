/*
 * Checks the JSON form of an agent provider's models in both directions, and the entries their
 * description leaves in the type catalogue. The first test writes a list, reads the same text back
 * and compares the result with the start. The second describes a list into an empty catalogue and
 * looks at what was registered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalogue/type_catalogue.hpp"
#include "support/json/wire.hpp"
#include "types/agent/agent_provider_records.hpp"
#include "support/json/describe.hpp"

// The models of an agent's provider as the pages receive them, and their catalogue entry.
namespace merivane::types {
namespace {

TEST(AgentProviderModelRecord, ListedModelsAreWrittenWithTheirDisplayNameKey) {
    struct Case {
        std::vector<AgentProviderModel> models;
        std::string text;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{{"gpt-5.6", "GPT 5.6"}, {"Claude", "Claude"}},
         R"([{"id":"gpt-5.6","displayName":"GPT 5.6"},{"id":"Claude","displayName":"Claude"}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire::to_text(c.models), c.text);
        auto back = wire::read_text<std::vector<AgentProviderModel>>(c.text);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, c.models);
    }
    // The snake_case key does not stand in for displayName. Column 29 is the closing brace, where
    // the record ends with that key still unseen.
    EXPECT_EQ(wire::read_text<AgentProviderModel>(R"({"id":"m","display_name":"M"})").error().message(),
              "missing field `displayName` at line 1 column 29");
}

TEST(AgentProviderModelRecord, ItsListAddsOnlyItsEntryBesideTextAndList) {
    catalogue::TypeCatalogue cat;
    auto list = wire::describe<std::vector<AgentProviderModel>>(cat);
    ASSERT_TRUE(list.has_value()) << list.error().render();
    std::vector<std::string> identities;
    for (const auto& e : cat.entries()) identities.push_back(e.identity);
    // Entries stand in the order of registration: the model, then the text type its fields need,
    // and the list type last, although the list is what was asked for.
    EXPECT_EQ(identities, (std::vector<std::string>{"merivane_lib::plugins::agent::runtime::AgentProviderModel",
                                                    "builtin::String", "builtin::Vec"}));
    const auto* model = cat.find("merivane_lib::plugins::agent::runtime::AgentProviderModel");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->location.file, "src/plugins/agent/runtime");
}

} // namespace
} // namespace merivane::types
