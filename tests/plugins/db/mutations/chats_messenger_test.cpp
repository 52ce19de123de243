/*
 * Covers the mutations for language model providers, their agents and chats, and those for cached
 * messenger chats and their links to contexts. For the first group a provider is connected, which
 * also makes its agent, and chats and messages are then built on that agent. For the second, chats
 * are saved to a cache and added to contexts by reference, and the tests follow what removal or
 * replacement does to cache and links. Expected results are an empty string or an error text,
 * backed by queries on the tables. Many checks are about order and atomicity: a refused call has
 * to leave the rows as they were.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

using test::kUserA;
using test::kUserB;

constexpr const char* kProvider = "00000000-0000-4000-8000-0000000000b1";
constexpr const char* kAgent = "00000000-0000-4000-8000-0000000000b2";

// Tests call connect() before chat_in(), because a chat refers to the agent that connecting
// creates.
class ChatMutations : public test::MutationTest {
protected:
    // Returns void because ASSERT_EQ can't be used in a function with a return value. A failure
    // ends this helper but not the test that called it.
    void connect() {
        ASSERT_EQ(run("llmProvider.connect",
                      {{"id", kProvider}, {"name", "Local"}, {"endpoint", "http://127.0.0.1:1"}, {"agentId", kAgent}}),
                  "");
    }
    // n must be a single digit, since the prefix leaves room for one character: 1 gives an id
    // ending in c1, while 10 would make the UUID too long. The tests use the id ending in c9 for
    // another owner's chat. EXPECT_EQ stands here because the function returns a value.
    std::string chat_in(const std::string& ctx, int n) {
        const std::string id = fmt::format("00000000-0000-4000-8000-0000000000c{}", n);
        EXPECT_EQ(run("aiChat.create", {{"id", id}, {"contextId", ctx}, {"agentId", kAgent}, {"title", ""}}), "");
        return id;
    }
    // The table name is formatted into the text because SQL can't take it as a bound parameter.
    // Rows marked as deleted would be counted too, so 0 means the rows are really gone.
    std::size_t count(const char* table) { return one(fmt::format("SELECT count(*) AS n FROM {}", table))["n"]; }
};

TEST_F(ChatMutations, ConnectUpdateAndModel) {
    connect();
    // Connecting without a key reference stores null, and the new agent has no model until
    // setModel is called. The subquery works because there is exactly one agent.
    EXPECT_EQ(one("SELECT api_key_ref, (SELECT model FROM ai_agent) AS model FROM llm_provider"),
              (Json{{"api_key_ref", nullptr}, {"model", nullptr}}));
    // Here the database itself refuses, so the test compares the fixed prefix and not the wording
    // after it.
    EXPECT_TRUE(run("llmProvider.connect", {{"id", "00000000-0000-4000-8000-0000000000b3"}, {"name", "Other"},
                                            {"endpoint", "e"}, {"agentId", "00000000-0000-4000-8000-0000000000b4"},
                                            {"apiKeyRef", ""}})
                    .starts_with("failed to execute embedded DB mutation SQL: "));
    EXPECT_EQ(count("llm_provider"), 1u) << "a failed connect leaves no provider";
    // The provider's name is also its agent's name: an update of the provider renames the agent
    // along with it.
    ASSERT_EQ(run("llmProvider.update", {{"id", kProvider}, {"name", "Renamed"}, {"endpoint", "http://127.0.0.1:2"}}), "");
    EXPECT_EQ(one("SELECT name FROM ai_agent WHERE id = $1::uuid", {kAgent})["name"], "Renamed");
    const std::string missing = "00000000-0000-4000-8000-0000000000ff";
    EXPECT_EQ(run("llmProvider.update", {{"id", missing}, {"name", "N"}, {"endpoint", "e"}}),
              "provider " + missing + " is missing or unavailable");
    EXPECT_EQ(run("aiAgent.setModel", {{"id", kAgent}, {"model", ""}}), "model must be a non-empty string");
    EXPECT_EQ(run("aiAgent.setModel", {{"id", missing}, {"model", "m"}}), "agent " + missing + " is missing or unavailable");
    // An id that is no UUID fails inside the statement with a database error, unlike a well-formed
    // id without a row, which gives the "missing" text above.
    EXPECT_TRUE(run("aiAgent.setModel", {{"id", "nope"}, {"model", "m"}}).starts_with("failed to update ai_agent model: ERROR:"));
    ASSERT_EQ(run("aiAgent.setModel", {{"id", kAgent}, {"model", "small"}}), "");
}

TEST_F(ChatMutations, ChatsAndMessagesPassTheOwnerScope) {
    connect();
    const auto mine = context();
    const auto theirs = owned_context(kUserB);
    // The id is empty as well, yet the error is about the context, so the owner check comes first.
    EXPECT_EQ(run("aiChat.create", {{"id", ""}, {"contextId", theirs}, {"agentId", kAgent}, {"title", "t"}}),
              "context " + theirs + " is missing or unavailable");
    const auto chat = chat_in(mine, 1);
    ASSERT_EQ(run("aiChatMessage.create", {{"id", "00000000-0000-4000-8000-0000000000d1"}, {"chatId", chat},
                                           {"role", "assistant"}, {"content", "hi"}}),
              "");
    // The message was created without a context id. It takes the one of its chat, which is what
    // later ties it to an owner.
    EXPECT_EQ(one("SELECT role::text AS role, context_id::text AS c FROM ai_chat_message"), (Json{{"c", mine}, {"role", "assistant"}}));
    // Inserted by hand because aiChat.create refuses a context of another user, as shown above.
    q("INSERT INTO ai_chat (id, context_id, agent_id) VALUES ('00000000-0000-4000-8000-0000000000c9', $1::uuid, $2::uuid)",
      {theirs, kAgent});
    // The chat exists, but its context belongs to someone else. The text is the same as for a
    // missing chat and so doesn't reveal that it is there.
    EXPECT_EQ(run("aiChatMessage.create", {{"id", "00000000-0000-4000-8000-0000000000d2"},
                                           {"chatId", "00000000-0000-4000-8000-0000000000c9"}, {"role", "user"}, {"content", "x"}}),
              "chat 00000000-0000-4000-8000-0000000000c9 is missing or unavailable");
}

// A provider can serve chats of several users, and removing it takes its agent and chats along.
// One foreign chat is therefore enough to refuse the whole removal, and the caller's own chat
// stays too: 2 chats and 1 provider before and after.
TEST_F(ChatMutations, RemovalDeletesOnlyTheOwnersChatsAndIsRefusedForAnothersChats) {
    connect();
    const auto mine = context();
    chat_in(mine, 1);
    const auto theirs = owned_context(kUserB);
    q("INSERT INTO ai_chat (id, context_id, agent_id) VALUES ('00000000-0000-4000-8000-0000000000c9', $1::uuid, $2::uuid)",
      {theirs, kAgent});
    EXPECT_EQ(run("llmProvider.remove", {{"id", kProvider}}),
              std::string("provider ") + kProvider + " is used by chats of another user");
    EXPECT_EQ(count("ai_chat"), 2u);
    EXPECT_EQ(count("llm_provider"), 1u);

    // With the foreign chat gone, the same call succeeds and clears all three tables. A second
    // removal is an error, not a silent success.
    q("DELETE FROM ai_chat WHERE context_id = $1::uuid", {theirs});
    ASSERT_EQ(run("llmProvider.remove", {{"id", kProvider}}), "");
    EXPECT_EQ(count("ai_chat") + count("ai_agent") + count("llm_provider"), 0u);
    EXPECT_EQ(run("llmProvider.remove", {{"id", kProvider}}), std::string("provider ") + kProvider + " is missing or unavailable");
}

// The kChat ids name rows of the chat cache, the kAdded ids name the links that put a cached chat
// into a context.
constexpr const char* kChat1 = "00000000-0000-4000-8000-00000000e001";
constexpr const char* kChat2 = "00000000-0000-4000-8000-00000000e002";
constexpr const char* kAdded1 = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kAdded2 = "00000000-0000-4000-8000-00000000a002";

class MessengerMutations : public test::MutationTest {
protected:
    // id is the key of the cache row, chat_id the chat's id within the messenger. Messenger and
    // authId together name the account that replaceChatsCache works on, and the defaults put a
    // chat under Telegram/acc.
    static Json chat(const std::string& id, const std::string& chat_id, const Json& data,
                     const std::string& auth = "acc", const std::string& messenger = "Telegram") {
        return {{"id", id}, {"messenger", messenger}, {"authId", auth}, {"chatId", chat_id}, {"data", data}};
    }
    // Reads rows marked as deleted as well, so an empty result means that none is left in the
    // table. Ordering by id makes indexed access stable.
    Rows chats() { return q("SELECT id::text AS id, data, deleted FROM messenger_chat ORDER BY id"); }
    Rows added() { return q("SELECT id::text AS id, deleted FROM messenger_added_chat ORDER BY id"); }
};

TEST_F(MessengerMutations, SaveChatsValidatesAllFirstAndTheLaterDuplicateWins) {
    // The bad entry comes last, behind two valid ones. The empty table afterwards shows that the
    // valid ones weren't written either.
    EXPECT_EQ(run("messenger.saveChats", {{"chats", {chat(kChat1, "1", {{"title", "a"}}), chat(kChat2, "2", {{"title", "b"}}),
                                                     chat("00000000-0000-4000-8000-00000000e003", "", {{"title", "c"}})}}}),
              "chatId must be a non-empty string");
    EXPECT_TRUE(chats().empty());
    // A JSON null doesn't count as data.
    EXPECT_EQ(run("messenger.saveChat", chat(kChat1, "1", nullptr)), "data must be JSON");
    // The same id twice in one list ends as one row with the later data. PostgreSQL refuses an
    // INSERT with ON CONFLICT DO UPDATE that hits the same row twice, so a list like this can't go
    // into one such statement as it is.
    ASSERT_EQ(run("messenger.saveChats", {{"chats", {chat(kChat1, "1", {{"title", "first"}}), chat(kChat1, "1", {{"title", "later"}})}}}), "");
    const auto rows = chats();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["data"], (Json{{"title", "later"}}));
    ASSERT_EQ(run("messenger.saveChat", chat(kChat2, "2", {{"title", "t"}}, "")), "") << "an empty account id is accepted";
}

TEST_F(MessengerMutations, AddingNeedsACachedChatAndAnOwnedContext) {
    const auto c = context();
    const auto theirs = owned_context(kUserB);
    ASSERT_EQ(run("messenger.saveChat", chat(kChat1, "1", {{"title", "One"}, {"url", "https://t.example/1"}})), "");
    EXPECT_EQ(run("messenger.addChatToContext", {{"id", kAdded1}, {"contextId", theirs}, {"chatRef", kChat1}}),
              "context " + theirs + " is missing or unavailable");
    // Adding a single chat that isn't cached is an error, whereas the list form below skips such a
    // chat and adds the rest.
    EXPECT_EQ(run("messenger.addChatToContext", {{"id", kAdded1}, {"contextId", c}, {"chatRef", kChat2}}),
              std::string("messengerChat \"") + kChat2 + "\" is missing");
    ASSERT_EQ(run("messenger.addChatsToContext", {{"chats", {{{"id", kAdded1}, {"contextId", c}, {"chatRef", kChat1}},
                                                             {{"id", kAdded2}, {"contextId", c}, {"chatRef", kChat2}}}}}),
              "");
    // The call passed nothing but ids, so title and url were copied from the cached chat's data
    // into the link.
    EXPECT_EQ(one("SELECT title, url FROM messenger_added_chat"), (Json{{"title", "One"}, {"url", "https://t.example/1"}}));
    EXPECT_EQ(added().size(), 1u) << "the uncached chat was skipped";
}

TEST_F(MessengerMutations, RemovalsOfAddedChatsCheckTheirContext) {
    const auto a = context("A");
    const auto b = context("B");
    ASSERT_EQ(run("messenger.saveChats", {{"chats", {chat(kChat1, "1", {{"title", "1"}}), chat(kChat2, "2", {{"title", "2"}})}}}), "");
    ASSERT_EQ(run("messenger.addChatToContext", {{"id", kAdded1}, {"contextId", a}, {"chatRef", kChat1}}), "");
    ASSERT_EQ(run("messenger.addChatToContext", {{"id", kAdded2}, {"contextId", b}, {"chatRef", kChat2}}), "");
    // The first link is in context a and the second in b. One link from elsewhere refuses the
    // whole list, so both remain.
    EXPECT_EQ(run("messenger.removeChatsFromContext", {{"ids", {kAdded1, kAdded2}}, {"contextId", a}}),
              std::string("messengerAddedChat ") + kAdded2 + " belongs to another context");
    EXPECT_EQ(added().size(), 2u);
    // The context id is compared as text: the same UUID in upper case counts as another context.
    std::string upper = a;
    upper = ascii::upper(upper);
    EXPECT_EQ(run("messenger.removeChatFromContext", {{"id", kAdded1}, {"contextId", upper}}),
              std::string("messengerAddedChat ") + kAdded1 + " belongs to another context");
    // Without a contextId there is no context to compare, and links from different contexts go in
    // one call.
    ASSERT_EQ(run("messenger.removeChatsFromContext", {{"ids", {kAdded1, kAdded2}}}), "");
    EXPECT_TRUE(added().empty());
}

TEST_F(MessengerMutations, RemoveExternalChatRefusesAMismatchedPairAndKeepsSharedChats) {
    const auto a = context("A");
    const auto b = context("B");
    ASSERT_EQ(run("messenger.saveChats", {{"chats", {chat(kChat1, "1", {{"title", "1"}}), chat(kChat2, "2", {{"title", "2"}})}}}), "");
    // The image refers to the chat by its id, which is how it can be found and deleted with the
    // chat.
    ASSERT_EQ(run("imageCache.upsert", {{"id", "00000000-0000-4000-8000-00000000f001"}, {"kind", "messenger-avatar"},
                                        {"ref", kChat1}, {"url", "https://a.example/1.png"}}),
              "");
    // One cached chat is added to two contexts, so it has to outlive the removal of the first
    // link.
    ASSERT_EQ(run("messenger.addChatToContext", {{"id", kAdded1}, {"contextId", a}, {"chatRef", kChat1}}), "");
    ASSERT_EQ(run("messenger.addChatToContext", {{"id", kAdded2}, {"contextId", b}, {"chatRef", kChat1}}), "");

    // The link exists but points to kChat1, so this pair is refused before the link or either chat
    // is touched.
    EXPECT_EQ(run("messenger.removeExternalChat", {{"chatId", kChat2}, {"addedChatId", kAdded1}}),
              std::string("messengerAddedChat ") + kAdded1 + " does not refer to messengerChat " + kChat2);
    EXPECT_EQ(chats().size(), 2u);
    EXPECT_EQ(added().size(), 2u);

    // Removes the link from context a. The second link still needs the chat, so the cache keeps
    // both chats.
    ASSERT_EQ(run("messenger.removeExternalChat", {{"chatId", kChat1}, {"addedChatId", kAdded1}}), "");
    EXPECT_EQ(chats().size(), 2u) << "still added to another context";
    // The chat id compares as a UUID.
    std::string upper = kChat1;
    upper = ascii::upper(upper);
    // With the last link gone the chat goes too, along with its image, and kChat2 remains as the
    // one cached chat.
    ASSERT_EQ(run("messenger.removeExternalChat", {{"chatId", upper}, {"addedChatId", kAdded2}}), "");
    EXPECT_EQ(chats().size(), 1u);
    EXPECT_TRUE(q("SELECT 1 FROM image_cache").empty()) << "the avatar went with its chat";
}

TEST_F(MessengerMutations, ReplaceCacheKeepsOnlyTheListAndTouchesNoUnchangedRow) {
    // Two chats belong to Telegram/acc and the third to the account "other", which shows later
    // that a replacement stays within one account.
    ASSERT_EQ(run("messenger.saveChats", {{"chats", {chat(kChat1, "1", {{"title", "1"}}), chat(kChat2, "2", {{"title", "2"}}),
                                                     chat("00000000-0000-4000-8000-00000000e009", "9", {{"title", "x"}}, "other")}}}),
              "");
    // The listed chat says "other" while the call replaces "acc". The refusal comes with all three
    // rows still in place, so nothing was deleted ahead of the check.
    EXPECT_EQ(run("messenger.replaceChatsCache", {{"messenger", "Telegram"}, {"authId", "acc"},
                                                  {"chats", {chat(kChat1, "1", {{"title", "1"}}, "other")}}}),
              std::string("messengerChat ") + kChat1 + " does not belong to Telegram/acc");
    EXPECT_EQ(chats().size(), 3u);
    // In PostgreSQL xmin is the id of the transaction that wrote the current version of a row.
    // Even an UPDATE that sets the same values makes a new version, so an equal xmin proves that
    // the row wasn't written.
    auto version = [&] { return one("SELECT xmin::text AS v FROM messenger_chat WHERE id = $1::uuid", {kChat1})["v"]; };
    const auto before = version();
    // The list names only kChat1, so kChat2 is dropped from the account: 3 rows become 2.
    ASSERT_EQ(run("messenger.replaceChatsCache", {{"messenger", "Telegram"}, {"authId", "acc"},
                                                  {"chats", {chat(kChat1, "1", {{"title", "1"}})}}}),
              "");
    EXPECT_EQ(chats().size(), 2u) << "the other account's chat stays";
    EXPECT_EQ(version(), before) << "an unchanged chat is not written";
    // The data is the same as in the list, but a row marked as deleted must not pass for
    // unchanged, or the chat would stay hidden.
    q("UPDATE messenger_chat SET deleted = true WHERE id = $1::uuid", {kChat1});
    ASSERT_EQ(run("messenger.replaceChatsCache", {{"messenger", "Telegram"}, {"authId", "acc"},
                                                  {"chats", {chat(kChat1, "1", {{"title", "1"}})}}}),
              "");
    EXPECT_EQ(one("SELECT deleted FROM messenger_chat WHERE id = $1::uuid", {kChat1})["deleted"], false) << "revived";
    // An empty list is valid and clears the account, which leaves the one chat of "other".
    ASSERT_EQ(run("messenger.replaceChatsCache", {{"messenger", "Telegram"}, {"authId", "acc"}, {"chats", Json::array()}}), "");
    EXPECT_EQ(chats().size(), 1u);
}

} // namespace
} // namespace merivane::db
