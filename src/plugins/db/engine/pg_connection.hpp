#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/db/engine/pg_params.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/thread_checker.hpp"
#include "support/threads/spin_until.hpp"

struct pg_conn;
struct pg_result;

namespace merivane::db {

// One row: a JSON object keyed by column name, keys in byte-wise sorted order.
using Row = Json;
using Rows = std::vector<Json>;

// Connection parameters of the private server: socket folder, database and role.
struct PgEndpoint {
    std::string socket_dir;
    std::string port;
    std::string database;
    std::string user;
    // Server settings of the session ("-c name=value ..."); they are also what RESET returns to.
    std::string options = {};
};

// Bounds of one bounded query's result: rows, and bytes of value text.
struct ResultLimits {
    std::size_t max_rows = 10000;
    std::size_t max_bytes = 16 * 1024 * 1024;
};

// How a result column reads: as `PgConnection::query` gives it in a row (`PgResult::value`).
enum class PgColumnKind { boolean, integer, number, timestamp, json, text };

// A statement's result as the server gave it, read in place, column by column, by a reader that
// knows its columns: no row object is built. Owns the libpq result; move-only.
class PgResult {
public:
    explicit PgResult(pg_result* result) : result_(result) {}
    PgResult(PgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    ~PgResult();

    int rows() const;
    int columns() const;
    const char* column_name(int column) const;
    PgColumnKind kind(int column, bool json_as_text) const;
    bool is_null(int row, int column) const;
    // The value's text as the server sent it.
    std::string_view text(int row, int column) const;
    // The value as a row holds it (`PgConnection::query`): null, a bool, an integer, a double,
    // a timestamp in JSON's form, a JSON value (its text with `json_as_text`), or the text.
    Json value(int row, int column, bool json_as_text) const;

private:
    pg_result* result_;
};

// Where a step's result is kept whole in place of its rows (`PgStep::result_to`).
struct PgResultSlot {
    std::optional<PgResult> result;
};

// A text that is a constant of the program: made only from a constant expression (a literal, a
// `constexpr` text), so it outlives whatever points at it and its bytes never change.
class PgLiteral {
public:
    consteval PgLiteral(const char* text) : text_(text), size_(std::char_traits<char>::length(text)) {}
    constexpr const char* c_str() const { return text_; }
    constexpr std::string_view view() const { return {text_, size_}; }
    constexpr operator std::string_view() const { return view(); }

private:
    const char* text_;
    std::size_t size_;
};

// A text a step holds (its statement, its failure's context). A constant (`PgLiteral`) is pointed
// at; any other text is copied. Either way it ends with a NUL (`c_str`). Moved, it is left empty.
class PgText {
public:
    PgText() = default;
    PgText(PgLiteral constant) : data_(constant.c_str()), size_(constant.view().size()) {}
    PgText(const char* text) { copy(text); }
    PgText(std::string_view text) { copy(text); }
    PgText(const std::string& text) { copy(text); }
    PgText(const PgText& other) : data_(other.data_), size_(other.size_) {
        if (other.own_) copy(other.view());
    }
    PgText(PgText&& other) noexcept
        : data_(std::exchange(other.data_, "")), size_(std::exchange(other.size_, 0)), own_(std::move(other.own_)) {}
    PgText& operator=(const PgText& other) {
        if (this != &other) *this = PgText(other);
        return *this;
    }
    PgText& operator=(PgText&& other) noexcept {
        data_ = std::exchange(other.data_, "");
        size_ = std::exchange(other.size_, 0);
        own_ = std::move(other.own_);
        return *this;
    }
    ~PgText() = default;

    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    // A copy, for a reader that keeps the text.
    operator std::string() const { return std::string(data_, size_); }
    const char* c_str() const { return data_; }
    bool empty() const { return size_ == 0; }
    // True for a constant: its bytes never change while the program runs.
    bool fixed() const { return own_ == nullptr; }
    friend bool operator==(const PgText& a, const PgText& b) { return a.view() == b.view(); }

private:
    void copy(std::string_view text) {
        own_.reset(new char[text.size() + 1]);
        std::char_traits<char>::copy(own_.get(), text.data(), text.size());
        own_[text.size()] = '\0';
        data_ = own_.get();
        size_ = text.size();
    }
    const char* data_ = "";
    std::size_t size_ = 0;
    std::unique_ptr<char[]> own_;
};

// One statement of a pipeline: prepared (its plan kept, as `query_prepared`) or parsed each
// time; a failure is wrapped in `failure_context` when that is not empty. With `json_as_text` its
// json and jsonb columns are their text (a JSON string) rather than the parsed value, for a reader
// that parses them itself. With `prepared_inline` (for the few fixed texts every write runs, as
// BEGIN and COMMIT) it is prepared once per session in the pipeline of its first use, with no round
// trip of its own, and only bound and run after that. With `result_to`, a pipeline keeps the
// step's result there, for a reader of its own, and gives no rows for it.
struct PgStep {
    PgText sql;
    PgParams params = {};
    bool prepared = false;
    PgText failure_context = {};
    bool json_as_text = false;
    bool prepared_inline = false;
    std::shared_ptr<PgResultSlot> result_to = {};
};

// A statement's parameters built in place: a list initialiser would copy each value once more.
template <class... Values>
std::vector<Json> pg_params(Values&&... values) {
    std::vector<Json> out;
    out.reserve(sizeof...(Values));
    (out.emplace_back(std::forward<Values>(values)), ...);
    return out;
}

// What a pipeline gave back: the rows of each step that ran (empty for the others) and, when one
// failed, its error and index (`kBeforeSteps`: a queued statement, or nothing could be sent).
struct PgPipelineOutcome {
    static constexpr std::size_t kBeforeSteps = static_cast<std::size_t>(-1);
    std::vector<Rows> rows;
    std::optional<Error> error = {};
    std::size_t failed_step = kBeforeSteps;
    // False when the failure came before anything went to the server (a refused parameter, a
    // failed preparation, a closed connection): none of the statements ran.
    bool sent = false;
    // What the pipeline sent (the steps and their parameter texts), kept so that the caller
    // chooses when it is freed: a write frees it once its reply is out.
    std::shared_ptr<void> spent = {};
};

// A libpq connection (RAII). Every value goes in as a parameter of the extended protocol; only
// `exec_script` sends text with several statements, and it takes no parameters.
// Notifications of channels listened to are delivered to their callbacks after each command
// returns (so after the notifying transaction committed). Not thread-safe: one owner thread. Once
// `bind_owner_thread` has named it, every command from another thread panics; until then the
// caller keeps to one thread at a time (the read-only pools hand connections between threads).
class PgConnection {
public:
    using NotifyCallback = std::function<void(const std::string& payload)>;

    // Binds the connection to the calling thread.
    void bind_owner_thread() { owner_.bind(); }

    static Result<std::unique_ptr<PgConnection>> connect(const PgEndpoint& endpoint);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // One statement with parameters ($1, $2, ...), each sent as its text (`PgParam`); result
    // columns become JSON by type.
    // A text holding a NUL byte cannot reach the server whole: every command taking parameters
    // fails "parameter $N holds a NUL character (U+0000), ..." before it sends anything.
    Result<Rows> query(std::string_view sql, const PgParams& params = {});
    // Several statements as one script, no parameters.
    Result<> exec_script(std::string_view sql);
    // As `query`, but the statement is prepared on its first use and its plan kept by the server
    // for this session; later calls with the same text only bind and run it. For statements the
    // program runs often whose planning costs more than a round trip. At most
    // `kPreparedCacheSize` texts are kept; the oldest is dropped beyond that.
    Result<Rows> query_prepared(std::string_view sql, const PgParams& params = {});
    static constexpr std::size_t kPreparedCacheSize = 128;
    // `query_prepared` in two steps, so that statements on several connections run at once:
    // `send_prepared` hands the statement to the server and returns, `receive` waits for its
    // rows. Nothing else runs on the connection in between.
    Result<> send_prepared(std::string_view sql, const PgParams& params = {});
    Result<Rows> receive();

    // One statement from outside the program, isolated, in one round trip: sent together with
    // BEGIN before it and ROLLBACK and a release of advisory locks after it, under one Sync; a
    // failed statement or one that is not a plain SELECT takes a second round trip, which also
    // checks that no statement made with PREPARE was left.
    // Rows are taken one at a time and refused beyond `limits`. Only a row result or a plain
    // command is accepted. No later statement sees anything of this one (settings, locks,
    // cursors, LISTEN); when the session could not be brought back to that state (a result over
    // the limits, COPY, an empty statement, a prepared statement, a protocol error) the
    // connection is closed and `is_open` turns false. The connection stays in pipeline mode:
    // use it for nothing else.
    Result<Rows> query_isolated(std::string_view sql, const PgParams& params, const ResultLimits& limits);

    // Queues a statement whose rows nobody reads: it travels ahead of the next command on this
    // connection, in the same round trip, and its failure is that command's (the command itself
    // then does not run). A command that cannot be sent drops the queue.
    void defer(PgStep&& step);
    bool has_deferred() const { return !deferred_.empty(); }
    // The queued statements, taken off the queue (to be sent, or queued again, by the caller).
    std::vector<PgStep> take_deferred() { return std::exchange(deferred_, {}); }
    // The queued statements and then `steps`, in one pipeline under one Sync: one round trip.
    // Rows of each of `steps`; the first failure otherwise, the server skipping the rest up to
    // the Sync. `failed_step`, when given, is set to the index in `steps` of the failed one
    // (`kBeforeSteps` for a queued one or when nothing could be sent).
    Result<std::vector<Rows>> pipeline(std::vector<PgStep> steps, std::size_t* failed_step = nullptr);
    static constexpr std::size_t kBeforeSteps = PgPipelineOutcome::kBeforeSteps;
    // The same, keeping the rows of the steps before a failed one.
    PgPipelineOutcome pipeline_outcome(std::vector<PgStep> steps);

    // Sends LISTEN on the first registration of a channel; later ones only add the callback.
    Result<> listen(const std::string& channel, NotifyCallback callback);
    // Delivers notifications that arrived meanwhile (also done after every command).
    void deliver_notifications();
    // Those already read from the socket.
    void deliver_read_notifications();

    // Closes the connection; any later command fails.
    Result<> close();
    bool is_open() const { return conn_ != nullptr; }
    // True when the server process of this session is gone or the link broke.
    bool is_broken() const;
    int backend_pid() const;
    // Round trips to the server so far (each command, pipeline or statement preparation).
    std::uint64_t round_trips() const { return round_trips_; }

    // A wait for an answer reads the socket without sleeping for a while first, so that an answer
    // that comes sooner than a sleeping thread is woken is taken awake; it does so only while its
    // recent answers came within `kAnswerSpinLimit` (`AdaptiveSpin`), so a slow or paced answer
    // costs no spin. The limit is about what a wake costs, so a spin costs at most what it saves.
    // `answer_spin` is the spin of the next wait (zero: none).
    static constexpr std::chrono::microseconds kAnswerSpinLimit{100};
    std::chrono::steady_clock::duration answer_spin() const { return answer_spin_.next(); }
    // While `may_spin` refuses, waits sleep on the socket at once and are not recorded: a caller
    // with other work queued spends the time on it instead, and answers that wait behind that work
    // say nothing of a lone caller's. Empty (the default): the spin is the recent answers' alone.
    void set_answer_spin_gate(std::function<bool()> may_spin) { may_spin_ = std::move(may_spin); }

private:
    explicit PgConnection(pg_conn* conn) : conn_(conn) {}
    void check_thread(const char* what) const { owner_.assert_on_owner(what); }
    Result<> usable() const;
    Error last_error() const;
    // Waits until the first answer to what was sent has come. It reads the socket without
    // sleeping for `answer_spin_.next()`, then sleeps on it; the whole wait is recorded, so the
    // spin follows how fast answers came lately. While `may_spin_` refuses, it only sleeps.
    void wait_for_answer();
    AdaptiveSpin answer_spin_{kAnswerSpinLimit};
    std::function<bool()> may_spin_;

    pg_conn* conn_ = nullptr;
    std::uint64_t round_trips_ = 0;
    bool reset_prepared_ = false;
    struct PreparedStatement {
        std::string name;
        std::uint64_t last_use = 0;
    };
    using PreparedMap = std::map<std::string, PreparedStatement, std::less<>>;
    PreparedMap prepared_;
    std::uint64_t prepared_uses_ = 0;
    std::uint64_t prepared_names_ = 0;
    // The name of `sql`'s statement, prepared now on its first use; it stays valid until a later
    // preparation drops the oldest statement (`kPreparedCacheSize`) or one is forgotten. With
    // `fixed`, `sql` is a constant's text (`PgText::fixed`).
    Result<const std::string*> prepare(std::string_view sql, bool fixed = false);
    // Statements found lately, by the address of the text they were asked for: a text asked for
    // again from where it lives is found by one comparison of its bytes, not a search of texts
    // that share long beginnings, and a constant's text by its address alone, as its bytes never
    // change. Emptied whenever a statement is dropped.
    struct RecentText {
        const char* data = nullptr;
        std::size_t size = 0;
        PreparedMap::iterator at;
    };
    static constexpr std::size_t kRecentTexts = 16;
    std::array<RecentText, kRecentTexts> recent_texts_{};
    RecentText& recent_slot(std::string_view sql);
    void forget_prepared(PreparedMap::iterator it);
    // Texts of `PgStep::prepared_inline` steps the server holds, with their names.
    std::map<std::string, std::string, std::less<>> inline_prepared_;
    std::uint64_t inline_names_ = 0;
    // The name of the statement the server holds for an inline step's text, or null; constants'
    // texts found lately are found again by their address (`fixed_inlines_`).
    const std::string* inline_name(const PgText& sql);
    void forget_inline();
    struct FixedInline {
        const char* data = nullptr;
        std::size_t size = 0;
        const std::string* name = nullptr;
    };
    static constexpr std::size_t kFixedInlines = 4;
    std::array<FixedInline, kFixedInlines> fixed_inlines_{};
    struct Sent {
        std::string sql;
        PgParams params;
    };
    std::optional<Sent> sent_; // the statement `receive` waits for
    std::vector<PgStep> deferred_;
    // Runs what `defer` queued, alone, before a command that cannot travel in a pipeline.
    Result<> flush_deferred();
    std::map<std::string, std::vector<NotifyCallback>> listeners_;
    ThreadChecker owner_;
};

// The engine's error text of a failed connection or command, without the trailing newline.
std::string pg_error_text(const char* text);

// The text form of one parameter; nullopt for SQL NULL.
std::optional<std::string> pg_param_text(const Json& value);
std::optional<std::string> pg_param_text(const PgParam& value);

} // namespace merivane::db

namespace merivane::db {
// An SQL identifier in double quotes with embedded quotes doubled, for names the program itself
// chooses (databases, roles, channels); values always travel as parameters instead.
std::string quote_identifier(std::string_view name);
} // namespace merivane::db
