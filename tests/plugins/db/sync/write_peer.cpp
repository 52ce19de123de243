/*
 * Plays the server's side of the write endpoint: checks a posted batch strictly, applies its
 * mutations to tables in memory and publishes the results as echoes through the shape peer.
 * Results are remembered by mutation id, so a repeated batch gets the same results without a
 * second effect. Queued scripts can make a request fail, be rejected or stall before or after it
 * is applied. One mutex guards all the state, and tests read it from their own thread while the
 * handler runs on the server's.
 */
#include "write_peer.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/sync_sql.hpp"

namespace merivane::db::test {

WritePeer::WritePeer(SyncPeer& peer, std::string user_id) : peer_(peer), user_id_(std::move(user_id)) {
    // An empty optional leaves all other targets to the shape peer.
    peer_.set_other([this](const testing::HttpServer::Received& r) -> std::optional<testing::HttpServer::Reply> {
        if (r.target != "/api/sync/writes") return std::nullopt;
        return answer(r);
    });
}

// Wakes a stalled answer before taking the handler away, because the handler refers to this
// object.
WritePeer::~WritePeer() {
    release();
    peer_.set_other({});
}

void WritePeer::echo_into_tables() {
    std::lock_guard lock(mutex_);
    echo_into_tables_ = true;
}

void WritePeer::script(Script s) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(s));
}

// The flag stays set until a hold uses it up, so a release that comes early lets the next hold
// pass at once.
void WritePeer::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

bool WritePeer::holding() {
    std::lock_guard lock(mutex_);
    return holding_;
}

std::vector<WritePeer::Post> WritePeer::posts() {
    std::lock_guard lock(mutex_);
    return posts_;
}

std::vector<std::string> WritePeer::problems() {
    std::lock_guard lock(mutex_);
    return problems_;
}

// Counts real applications, not deliveries: a replay leaves the number as it is, and an unknown id
// gives 0.
int WritePeer::applied(const std::string& client_mutation_id) {
    std::lock_guard lock(mutex_);
    auto it = applied_.find(client_mutation_id);
    return it == applied_.end() ? 0 : it->second;
}

bool WritePeer::has_row(const std::string& table, const std::string& id) {
    std::lock_guard lock(mutex_);
    return rows_[table].contains(id);
}

Json WritePeer::row(const std::string& table, const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = rows_[table].find(id);
    return it == rows_[table].end() ? Json(nullptr) : it->second;
}

// Turns "/sync/shapes/context" into "context". The table must be in the catalogue, which
// check_request has made sure of for posted mutations.
std::string WritePeer::shape_of(const std::string& table) {
    const auto* def = sync_table_definition(table);
    return std::string(def->shape_path.substr(std::string_view("/sync/shapes/").size()));
}

// Returns the first fault found, or an empty string for a valid request, and leaves the parsed
// body in request.
std::string WritePeer::check_request(const testing::HttpServer::Received& r, Json& request) {
    if (r.method != "POST") return "method " + r.method;
    auto type = r.headers.find("content-type");
    if (type == r.headers.end() || type->second != "application/json") return "content-type";
    auto auth = r.headers.find("authorization");
    // "Bearer " is seven characters long, so a header of that size has no token.
    if (auth == r.headers.end() || !auth->second.starts_with("Bearer ") || auth->second.size() == 7) return "authorization";
    auto parsed = parse_json(r.body);
    if (!parsed) return "body is not JSON";
    request = *parsed;
    // Serialises the parsed body again and compares the bytes: {"b":1,"a":2} or an extra space is
    // a fault even though it is valid JSON.
    if (json_canonical_text(request) != r.body) return "body is not compact with ascending keys";
    if (!request.is_object() || !request["client_batch_id"].is_string() || !request["mutations"].is_array())
        return "request shape";
    for (const auto& m : request["mutations"]) {
        if (!m.is_object() || !m["client_mutation_id"].is_string() || !m["table"].is_string() || !m["op"].is_string())
            return "mutation shape";
        if (!sync_table_definition(m["table"].get<std::string>())) return "unknown table";
        if (!m["pk"].is_object() || m["pk"].size() != 1 || !m["pk"]["id"].is_string()) return "pk";
        std::set<std::string> members;
        for (auto it = m.begin(); it != m.end(); ++it) members.insert(it.key());
        const auto op = m["op"].get<std::string>();
        // The members must match exactly, so a superfluous one is a fault too: a delete has these
        // four, an insert also values, an update values and modified_columns.
        std::set<std::string> want = {"client_mutation_id", "op", "pk", "table"};
        if (op == "insert" || op == "update") want.insert("values");
        if (op == "update") want.insert("modified_columns");
        if (op != "insert" && op != "update" && op != "delete") return "op " + op;
        if (members != want) return "members of " + op;
        if (op == "update") {
            // An update must send a value for each column it names and for no other.
            std::set<std::string> columns;
            for (const auto& c : m["modified_columns"]) columns.insert(c.get<std::string>());
            std::set<std::string> keys;
            for (auto it = m["values"].begin(); it != m["values"].end(); ++it) keys.insert(it.key());
            if (columns != keys) return "update values differ from modified_columns";
        }
    }
    return {};
}

// Applies one mutation, adds its echo to the list of its shape and returns the result. The caller
// must hold the mutex.
Json WritePeer::apply(const Json& m, std::map<std::string, Json>& echoes) {
    const auto id = m["client_mutation_id"].get<std::string>();
    // A known id returns its first result and stops here: no row changes, no echo is added, and
    // the count stays.
    if (auto it = results_.find(id); it != results_.end()) return it->second;
    const auto table = m["table"].get<std::string>();
    const auto row_id = m["pk"]["id"].get<std::string>();
    const auto op = m["op"].get<std::string>();
    auto& rows = rows_[table];
    int affected = 0;
    Json echo;
    if (op == "delete") {
        affected = static_cast<int>(rows.erase(row_id));
        echo = Json{{"headers", {{"operation", "delete"}}}, {"key", row_id},
                    {"value", {{"id", row_id}, {"last_client_mutation_id", id}}}};
    } else {
        // Has to be read before rows[row_id] below, which creates the row if it is missing. An
        // insert of an existing row and an update of a missing one report 0 affected rows, yet
        // both still write their values.
        const bool exists = rows.contains(row_id);
        affected = op == "insert" ? (exists ? 0 : 1) : (exists ? 1 : 0);
        Json& row = rows[row_id];
        if (!row.is_object()) row = Json::object();
        for (auto it = m["values"].begin(); it != m["values"].end(); ++it) row[it.key()] = it.value();
        row["id"] = row_id;
        if (!sync_table_definition(table)->owned_through_context) row["user_id"] = user_id_;
        // A counter instead of the real time gives each write a later updated_at: the 3661st is
        // stamped 01:01:01. The hours wrap after 24, so the order holds for 86399 writes.
        ++clock_;
        row["updated_at"] = fmt::format("2026-06-01T{:02}:{:02}:{:02}Z", clock_ / 3600 % 24, clock_ / 60 % 60, clock_ % 60);
        Json value = row;
        // The mutation id goes into the copy for the echo, not into the stored row.
        value["last_client_mutation_id"] = id;
        echo = Json{{"headers", {{"operation", exists ? "update" : "insert"}}}, {"value", value}};
    }
    ++applied_[id];
    auto& list = echoes[shape_of(table)];
    if (!list.is_array()) list = Json::array();
    list.push_back(echo);
    Json result{{"table", table}, {"op", op}, {"client_mutation_id", id}, {"pk", m["pk"]}, {"status", "applied"},
                {"affected_rows", affected}};
    // Stored without an index, since that depends on the request and is added by the caller.
    results_[id] = result;
    return result;
}

// Waiting gives up the mutex, so holding(), posts() and release() work meanwhile. After 30 seconds
// it goes on without a release, and both flags are cleared for the next hold.
void WritePeer::hold(std::unique_lock<std::mutex>& lock) {
    holding_ = true;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
    holding_ = false;
    released_ = false;
}

testing::HttpServer::Reply WritePeer::answer(const testing::HttpServer::Received& r) {
    std::unique_lock lock(mutex_);
    Post post;
    if (auto it = r.headers.find("authorization"); it != r.headers.end()) post.authorization = it->second;
    if (auto it = r.headers.find("content-type"); it != r.headers.end()) post.content_type = it->second;
    post.body = r.body;
    // Recorded before the check, so posts() also shows requests that are refused.
    posts_.push_back(post);
    Json request;
    if (auto fault = check_request(r, request); !fault.empty()) {
        problems_.push_back(fault);
        return {400, {{"content-type", "application/json"}}, Json{{"message", fault}}.dump()};
    }
    // Taken only after the check, so a faulty request leaves the queue untouched. With no script
    // left the request is applied normally.
    std::optional<Script> scripted;
    if (!scripts_.empty()) {
        scripted = std::move(scripts_.front());
        scripts_.pop_front();
    }
    if (scripted && scripted->mode == Mode::status) return {scripted->status, scripted->headers, scripted->body};
    if (scripted && scripted->mode == Mode::stall) {
        hold(lock);
        // Nothing was applied here, so sending the batch again makes its mutations count for the
        // first time.
        return {503, {}, ""};
    }

    Json results = Json::array();
    Json rejected = Json::array();
    int accepted = 0;
    std::map<std::string, Json> echoes;
    std::size_t index = 0;
    for (const auto& m : request["mutations"]) {
        Json result;
        if (scripted && scripted->mode == Mode::reject) {
            // Rejected mutations never reach apply and are not remembered: the same id can still
            // be applied by a later request.
            result = Json{{"table", m["table"]}, {"op", m["op"]}, {"client_mutation_id", m["client_mutation_id"]},
                          {"pk", m["pk"]}, {"status", "rejected"}};
            if (!scripted->reason.empty()) result["reason"] = scripted->reason;
            rejected.push_back(Json{{"index", index}, {"table", m["table"]}, {"pk", m["pk"]}});
        } else {
            result = apply(m, echoes);
            ++accepted;
        }
        // Incremented only here, so the entry in rejected and the result carry the same position.
        result["index"] = index++;
        results.push_back(result);
    }
    // Echoes are published before the answer is sent, so a client can meet its row in the shape
    // without having had a response. A pure replay has no echoes to publish.
    for (auto& [shape, messages] : echoes) {
        if (!echo_into_tables_) {
            peer_.rows(shape, messages);
            continue;
        }
        for (const auto& m : messages) {
            const auto id = m["value"]["id"].get<std::string>();
            if (m["headers"]["operation"] == "delete") {
                peer_.erase(shape, id);
                continue;
            }
            // An update names only what changed: the table keeps whole rows.
            Json row = peer_.table_row(shape, id);
            if (row.is_null()) row = Json::object();
            for (const auto& [key, value] : m["value"].items()) row[key] = value;
            peer_.put(shape, std::move(row));
        }
    }
    const Json body{{"client_batch_id", request["client_batch_id"]}, {"results", results}, {"accepted", accepted},
                    {"rejected", rejected}};
    // The batch has taken full effect by now; only the answer is withheld, and after the release a
    // 503 takes its place.
    if (scripted && scripted->mode == Mode::apply_then_stall) {
        hold(lock);
        return {503, {}, ""};
    }
    return {200, {{"content-type", "application/json"}}, body.dump()};
}

} // namespace merivane::db::test
