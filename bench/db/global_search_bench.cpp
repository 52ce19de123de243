// The global search on the worker against a plain ILIKE scan over bare libpq (none of the
// program's connection code): its text sent with PQexecParams and planned on every call, and the
// same statement prepared once, as the program prepares its own. Side by side in one run, on one
// workspace of 100k entities: 1,000 contexts, 45k canvas apps, 5k splits, 40k notes and 9k added
// chats (MERIVANE_SEARCH_SCALE=10 makes every count ten times larger: 1M entities), their texts
// drawn from a vocabulary of 2,000 English and Russian words. The scan selects the live rows of the
// current owner whose same columns contain every token, with no ranking; it is what a search
// without scoring, snippets or grouping costs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "raw_libpq.hpp"

#include "plugins/db/queries/search/sql.hpp"
#include "plugins/db/queries/search/text.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/worker/query_requests.hpp"
#include "support/env.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace global_search_bench {

using namespace merivane;
using namespace merivane::db;
namespace fs = std::filesystem;

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "merivane-search-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) panic("cannot create a temporary folder");
    ::chmod(pattern.c_str(), 0755); // the server account must be able to enter it
    return pattern;
}

// 1,000 Latin and 1,000 Cyrillic words of two or three consonant-vowel syllables: word i is the
// same on every run, and words share trigrams about as often as words of a language do.
std::string syllable(int n, bool cyrillic) {
    static const std::vector<std::string> latin_c = {"b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v", "z"};
    static const std::vector<std::string> latin_v = {"a", "e", "i", "o", "u"};
    static const std::vector<std::string> cyr_c = {"б", "в", "г", "д", "з", "к", "л", "м", "н", "п", "р", "с", "т", "ф", "х"};
    static const std::vector<std::string> cyr_v = {"а", "е", "и", "о", "у", "я"};
    const auto& c = cyrillic ? cyr_c : latin_c;
    const auto& v = cyrillic ? cyr_v : latin_v;
    return c[static_cast<std::size_t>(n) % c.size()] + v[static_cast<std::size_t>(n / 16) % v.size()];
}

std::string vocabulary_word(int i) {
    const bool cyrillic = i >= 1000;
    std::uint64_t h = static_cast<std::uint64_t>(i + 1) * 0x9E3779B97F4A7C15ull;
    std::string word;
    const int syllables = 2 + static_cast<int>((h >> 60) % 2);
    for (int k = 0; k < syllables; ++k) {
        word += syllable(static_cast<int>((h >> (k * 12)) & 0x3FF), cyrillic);
    }
    return word;
}

std::string vocabulary_sql() {
    std::string values;
    for (int i = 0; i < 2000; ++i) {
        if (!values.empty()) values += ", ";
        values += fmt::format("({}, '{}')", i, vocabulary_word(i));
    }
    return "CREATE TABLE bench_vocab (i int PRIMARY KEY, word text NOT NULL); INSERT INTO bench_vocab VALUES " + values + ";";
}

// Words for a row: `n` words picked by a hash of the row number and a salt.
std::string words_sql(const char* row, const char* salt, int n) {
    return fmt::format("(SELECT string_agg(word, ' ' ORDER BY k) FROM generate_series(1, {0}) AS k "
                       "JOIN bench_vocab ON bench_vocab.i = abs(hashtext({1}::text || '{2}' || k)) % 2000)",
                       n, row, salt);
}

// One-word and two-word queries, in mixed case, of vocabulary words.
const std::vector<std::string>& queries() {
    static const std::vector<std::string> q = [] {
        auto upper_first = [](std::string w) {
            if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
            return w;
        };
        return std::vector<std::string>{vocabulary_word(7), upper_first(vocabulary_word(321)), vocabulary_word(1042),
                                        vocabulary_word(1777), vocabulary_word(999),
                                        vocabulary_word(7) + " " + vocabulary_word(321),
                                        vocabulary_word(1042) + " " + vocabulary_word(1500),
                                        upper_first(vocabulary_word(55)) + " " + vocabulary_word(1200),
                                        vocabulary_word(610) + " " + vocabulary_word(612),
                                        vocabulary_word(1999) + " " + vocabulary_word(3)};
    }();
    return q;
}

// Every count of the workspace is multiplied by this (MERIVANE_SEARCH_SCALE, default 1).
int scale() {
    static const int s = [] {
        const char* text = std::getenv("MERIVANE_SEARCH_SCALE");
        const int v = text ? std::atoi(text) : 1;
        return v > 0 ? v : 1;
    }();
    return s;
}

struct Workspace {
    fs::path root;
    std::optional<DbState> state;
    std::unique_ptr<PgConnection> setup;
    std::unique_ptr<bench::RawPq> bare;
};

Workspace& workspace() {
    static Workspace* shared = [] {
        auto* w = new Workspace();
        w->root = make_temp_dir();
        env::set("APP_DATA_DIR", w->root.string());
        w->state.emplace(db_state_init({}));
        auto sender = MUST(db_state_worker_sender(*w->state));
        auto endpoint = MUST(db_worker_call<PgEndpoint>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<PgEndpoint> {
            return s.host()->endpoint(s.host()->workspace_database());
        }));
        w->setup = MUST(PgConnection::connect(endpoint));
        auto& c = *w->setup;
        const int k = scale();

        MUST(c.exec_script(vocabulary_sql()));
        const std::string profile = "(SELECT id FROM cef_profile WHERE is_default AND user_id IS NULL)";
        MUST(c.exec_script(fmt::format(
            "INSERT INTO context (title, color, cef_profile_id, last_visit_at) SELECT {}, '#336699', {}, now() - g * "
            "interval '1 hour' FROM generate_series(1, {}) AS g;"
            "CREATE TEMP TABLE bench_ctx AS SELECT id, row_number() OVER (ORDER BY id) - 1 AS n FROM context;",
            words_sql("g", "c", 2), profile, 1000 * k)));
        MUST(c.exec_script(fmt::format(
            "INSERT INTO canvas_app (context_id, name, position_x, position_y, url) SELECT bench_ctx.id, {}, 0, 0, "
            "'https://' || {} || '.example/path' FROM generate_series(0, {} - 1) AS g JOIN bench_ctx ON bench_ctx.n = g % {};"
            "CREATE TEMP TABLE bench_app AS SELECT id, context_id, row_number() OVER (ORDER BY context_id, id) - 1 AS n FROM canvas_app;",
            words_sql("g", "a", 2), words_sql("g", "u", 1), 45000 * k, 1000 * k)));
        MUST(c.exec_script(fmt::format(
            "INSERT INTO canvas_split (context_id, position_x, position_y, left_app_id, right_app_id) "
            "SELECT l.context_id, 0, 0, l.id, r.id FROM bench_app l JOIN bench_app r ON r.n = l.n + 1 "
            "WHERE l.n % 9 = 0 AND l.n < {} - 1 AND r.context_id = l.context_id LIMIT {};", 45000 * k, 5000 * k)));
        MUST(c.exec_script(fmt::format(
            "INSERT INTO canvas_note (context_id, position_x, position_y, content) SELECT bench_ctx.id, 0, 0, {} "
            "FROM generate_series(0, {} - 1) AS g JOIN bench_ctx ON bench_ctx.n = g % {};",
            words_sql("g", "n", 14), 40000 * k, 1000 * k)));
        MUST(c.exec_script(fmt::format(
            "INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
            "SELECT gen_random_uuid(), bench_ctx.id, gen_random_uuid(), 'Telegram', 'auth', g::text, {} "
            "FROM generate_series(0, {} - 1) AS g JOIN bench_ctx ON bench_ctx.n = g % {};",
            words_sql("g", "t", 2), 9000 * k, 1000 * k)));
        // A workspace in use has been vacuumed: its trigram indexes hold no pending entries, which
        // every index search would otherwise read through. Left to autovacuum, that would happen at
        // some point during the run.
        MUST(c.exec_script("VACUUM ANALYZE"));
        // From here on the connection runs only the scan: each table's match from its trigram index,
        // as the search's statement has it.
        w->bare = std::make_unique<bench::RawPq>(endpoint);
        w->bare->exec("SET enable_seqscan = off");
        w->setup.reset();
        std::atexit([] {
            shared->bare.reset();
            shared->setup.reset();
            db_state_shutdown(*shared->state);
            fs::remove_all(shared->root);
        });
        return w;
    }();
    return *shared;
}

types::args::DbGlobalSearchInput input_for(const std::string& query) { return {query, std::nullopt, std::nullopt, std::nullopt}; }

// Live, owned rows whose searchable columns contain every token; no scoring. Each table's match
// stands alone behind OFFSET 0 so that it starts from the table's trigram index, as the search's
// own statement does.
SqlStatement ilike_scan(const std::vector<std::string>& tokens) {
    SqlStatement st;
    std::vector<std::string> app_parts, split_parts, note_parts, chat_parts, context_parts;
    auto name_or_url = [](const char* a, const std::string& p) {
        return fmt::format("({} ILIKE {} OR {} ILIKE {})", canvas_app_search_name_sql(a), p, canvas_app_search_url_sql(a), p);
    };
    for (const auto& token : tokens) {
        st.params.push_back("%" + token + "%");
        const std::string p = fmt::format("${}", st.params.size());
        context_parts.push_back("context.title ILIKE " + p);
        app_parts.push_back(name_or_url("canvas_app", p));
        split_parts.push_back("(" + name_or_url("left_app", p) + " OR " + name_or_url("right_app", p) + ")");
        note_parts.push_back("canvas_note.content ILIKE " + p);
        chat_parts.push_back("messenger_added_chat.title ILIKE " + p);
    }
    auto all = [](const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, " AND ")); };
    auto fenced = [](const char* table, const std::string& match) {
        return fmt::format("(SELECT {0}.* FROM {0} WHERE {1} AND {0}.deleted = false OFFSET 0) AS {0}", table, match);
    };
    // Nobody is signed in on this workspace: the owner is the null user, written as the search writes it.
    const std::string owner = "context.deleted = false AND context.archived = false AND context.user_id IS NULL";
    // Splits: those whose left or right app matches the first token, then every token on either side.
    auto split_side = [&](const char* side) {
        return fmt::format(
            "SELECT canvas_split.id::text AS id FROM first_match JOIN canvas_split ON canvas_split.{}_app_id = "
            "first_match.id AND canvas_split.deleted = false "
            "JOIN canvas_app AS left_app ON left_app.id = canvas_split.left_app_id AND left_app.deleted = false "
            "JOIN canvas_app AS right_app ON right_app.id = canvas_split.right_app_id AND right_app.deleted = false "
            "JOIN context ON context.id = canvas_split.context_id WHERE {} AND {}",
            side, all(split_parts), owner);
    };
    st.sql = fmt::format(
        "WITH first_match AS MATERIALIZED (SELECT canvas_app.id FROM canvas_app WHERE canvas_app.deleted = false AND {3}) "
        "SELECT 'context' AS kind, context.id::text AS id FROM {1} WHERE {0} "
        "UNION ALL SELECT 'canvasApp', canvas_app.id::text FROM {2} JOIN context ON context.id = canvas_app.context_id WHERE {0} "
        "UNION ALL SELECT 'canvasSplit', id FROM ({4} UNION {5}) AS split "
        "UNION ALL SELECT 'canvasNote', canvas_note.id::text FROM {6} JOIN context ON context.id = canvas_note.context_id WHERE {0} "
        "UNION ALL SELECT 'messengerChat', messenger_added_chat.chat_ref::text FROM {7} "
        "JOIN context ON context.id = messenger_added_chat.context_id WHERE {0}",
        owner, fenced("context", all(context_parts)), fenced("canvas_app", all(app_parts)), app_parts.front(),
        split_side("left"), split_side("right"), fenced("canvas_note", all(note_parts)),
        fenced("messenger_added_chat", all(chat_parts)));
    return st;
}

Result<types::DbGlobalSearchOutput> search_on_worker(const DbState& state, const std::string& query) {
    return db_state_call<types::DbGlobalSearchOutput>(state, DbWorkerRequestKind::global_search,
                                                     db_worker_global_search(input_for(query)));
}

// Both in turn for each query, each call timed: the ratio under one and the same machine load.
void BM_GlobalSearchAgainstIlikeScan(benchmark::State& bench) {
    auto& w = workspace();
    const std::string& query = queries()[static_cast<std::size_t>(bench.range(0))];
    const auto scan = ilike_scan(tokenize_search_query(query));
    std::vector<std::string> scan_params;
    for (const auto& p : scan.params) scan_params.push_back(p.get<std::string>());
    // The program prepares its statements once: the scan also runs as a statement prepared once,
    // its plans chosen by the server as for any prepared statement, beside the same text sent and
    // planned on every call. The patterns are quoted literals of the EXECUTE.
    const std::string prepared = fmt::format("bench_scan_{}", bench.range(0));
    w.bare->exec(fmt::format("PREPARE {} AS {}", prepared, scan.sql).c_str());
    std::string arguments;
    for (const auto& p : scan_params) {
        std::string quoted;
        for (char c : p) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        arguments += fmt::format("{}'{}'", arguments.empty() ? "" : ", ", quoted);
    }
    const std::string execute = fmt::format("EXECUTE {}({})", prepared, arguments);
    // Warm every path and the caches once.
    MUST(search_on_worker(*w.state, query));
    const auto scanned = w.bare->exec_params(scan.sql.c_str(), scan_params);
    if (w.bare->exec_params(execute.c_str(), {}) != scanned) panic("the prepared scan reads other rows");
    using Clock = std::chrono::steady_clock;
    Clock::duration search{}, bare{}, kept{};
    std::size_t hits = 0;
    for (auto _ : bench) {
        const auto t0 = Clock::now();
        auto out = MUST(search_on_worker(*w.state, query));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(w.bare->exec_params(scan.sql.c_str(), scan_params));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(w.bare->exec_params(execute.c_str(), {}));
        const auto t3 = Clock::now();
        search += t1 - t0;
        bare += t2 - t1;
        kept += t3 - t2;
        hits = out.contexts.size();
        for (const auto& g : out.entity_groups) hits += g.entities.size();
    }
    w.bare->exec(fmt::format("DEALLOCATE {}", prepared).c_str());
    const double n = static_cast<double>(bench.iterations());
    const double search_ms = std::chrono::duration<double, std::milli>(search).count() / n;
    const double bare_ms = std::chrono::duration<double, std::milli>(bare).count() / n;
    const double kept_ms = std::chrono::duration<double, std::milli>(kept).count() / n;
    bench.SetLabel(query);
    bench.counters["searchMs"] = search_ms;
    bench.counters["scanMs"] = bare_ms;
    bench.counters["ratio"] = search_ms / bare_ms;
    bench.counters["preparedScanMs"] = kept_ms;
    bench.counters["preparedRatio"] = search_ms / kept_ms;
    bench.counters["hits"] = static_cast<double>(hits);
    bench.counters["scanBytes"] = static_cast<double>(scanned);
    bench.counters["entities"] = 100000.0 * scale();
}
BENCHMARK(BM_GlobalSearchAgainstIlikeScan)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace global_search_bench
