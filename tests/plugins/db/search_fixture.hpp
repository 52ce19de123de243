/*
 * Gives search tests two executors over one database, one that can hand statements to extra
 * connections and one bound to the main connection alone, so that a test can run the same search
 * both ways and compare the answers. SetUp builds both once the base class has prepared the
 * database. The helpers then write rows through the base class's query functions, and those that
 * create a row a test refers to later return its id as text, ready to compare with the ids in a
 * search answer.
 */
#pragma once

#include <string>
#include <vector>

#include "db_test_server.hpp"
#include "plugins/db/queries/search/sql.hpp"
#include "plugins/db/worker/parallel_readers.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "schema_fixture.hpp"

namespace merivane::db::test {

inline constexpr const char* kSearchUserA = "00000000-0000-4000-8000-00000000000a";
inline constexpr const char* kSearchUserB = "00000000-0000-4000-8000-00000000000b";

// A migrated workspace with the connection configured as the worker configures its own, and
// helpers that put search and usage rows in by SQL.
class SearchDbTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        // The <% operator compares with this session setting, so it decides which merely similar
        // words match on this connection. The extra connections take their settings from the
        // endpoint options below instead.
        script("SET pg_trgm.word_similarity_threshold = 0.5");
        auto endpoint = shared_server().host().endpoint(database_);
        endpoint.options = global_search_connection_options();
        parallel_ = std::make_unique<ParallelReaders>(std::move(endpoint), kSearchParallelConnections);
        sql_ = std::make_unique<ConnectionExecutor>(*db_, parallel_.get());
        single_ = std::make_unique<ConnectionExecutor>(*db_);
    }

    // As the worker's: the search's statements run beside each other on connections of their own.
    DbSqlExecutor& sql() { return *sql_; }
    // The worker's connection alone, as inside a transaction.
    DbSqlExecutor& single_sql() { return *single_; }

    void sign_in(const Json& user) { q("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {user}); }

    // Without a user the row gets a null user_id and the default profile, which makes it a context
    // without an owner; with one it uses that user's own profile.
    std::string ctx(const std::string& title, const Json& user = nullptr, bool archived = false,
                    const std::string& last_visit = "2026-01-01T00:00:00Z") {
        return one("INSERT INTO context (title, color, cef_profile_id, user_id, archived, last_visit_at) VALUES ($1, "
                   "'#112233', $2::uuid, $3::uuid, $4::boolean, $5::timestamptz) RETURNING id::text AS id",
                   {title, user.is_null() ? default_profile() : profile_of(user), user, archived, last_visit})["id"];
    }
    // The user's browser profile, created on first use.
    std::string profile_of(const Json& user) {
        auto rows = q("SELECT id::text AS id FROM cef_profile WHERE user_id = $1::uuid", {user});
        if (!rows.empty()) return rows[0]["id"];
        return one("INSERT INTO cef_profile (name, is_default, user_id) VALUES ('Default', true, $1::uuid) "
                   "RETURNING id::text AS id",
                   {user})["id"];
    }
    std::string note_with(const std::string& context, const std::string& content) {
        return one("INSERT INTO canvas_note (context_id, position_x, position_y, content) VALUES ($1::uuid, 0, 0, $2) "
                   "RETURNING id::text AS id",
                   {context, content})["id"];
    }
    // chat_ref fills both the reference and chat_id. The returned id is the row's own, while
    // search results name a chat by its chat_ref.
    std::string chat(const std::string& context, const std::string& chat_ref, const std::string& title,
                     const std::string& messenger = "Telegram") {
        return one("INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
                   "VALUES (gen_random_uuid(), $1::uuid, $2::uuid, $3::messenger_variant, 'auth', $2, $4) "
                   "RETURNING id::text AS id",
                   {context, chat_ref, messenger, title})["id"];
    }
    // Keyed by the chat reference alone, so one row serves the chat in each context it was added
    // to.
    void avatar(const std::string& chat_ref, const std::string& url) {
        q("INSERT INTO image_cache (id, kind, ref, url) VALUES (gen_random_uuid(), 'messenger-avatar', $1, $2)",
          {chat_ref, url});
    }
    std::string history(const std::string& context, const std::string& query, const std::string& created_at,
                        bool deleted = false) {
        return one("INSERT INTO search_query_history (id, context_id, query, created_at, deleted) VALUES "
                   "(gen_random_uuid(), $1::uuid, $2, $3::timestamptz, $4::boolean) RETURNING id::text AS id",
                   {context, query, created_at, deleted})["id"];
    }

    // Declared before sql_, which holds a raw pointer to it: members are destroyed in reverse
    // order, so the readers outlive that executor.
    std::unique_ptr<ParallelReaders> parallel_;
    std::unique_ptr<ConnectionExecutor> sql_;
    std::unique_ptr<ConnectionExecutor> single_;
};

} // namespace merivane::db::test
