/*
 * Serves shape requests from memory, in the role of the sync server. A request is offered to the
 * `other_` hook first, then recorded, then answered from a queued script, from the shape's table,
 * or with an empty up-to-date page. Connection threads and the test share this state under one
 * mutex. The condition variable wakes held live requests when a script, change, rotation, release
 * or stop may have ended their wait, and each then checks its own condition again.
 */
#include "sync_peer.hpp"

#include <string_view>

#include "support/env.hpp"
#include "support/url/url.hpp"

namespace merivane::db::test {

// SSL_CERT_FILE belongs to the whole process, so only one peer at a time can have its CA there. It
// has to be set before a client loads its certificates.
SyncPeer::SyncPeer(std::chrono::milliseconds hold)
    : server_(testing::HttpServer::https({}, testing::HttpServer::Serving::thread_per_connection)), hold_(hold) {
    env::set("SSL_CERT_FILE", server_->ca_file());
    server_->set_handler([this](const testing::HttpServer::Received& r) { return answer(r); });
}

// Held requests are woken first, so they need not sit out their hold while the server goes down.
// The server is reset by hand because it is declared first and would otherwise be destroyed last,
// after the mutex and tables its handlers use.
SyncPeer::~SyncPeer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_.reset();
    env::unset("SSL_CERT_FILE");
}

void SyncPeer::script(const std::string& shape, testing::HttpServer::Reply reply) {
    {
        std::lock_guard lock(mutex_);
        scripted_[shape].push_back(std::move(reply));
    }
    changed_.notify_all();
}

// The body is exactly the given messages; unlike a table answer, no up-to-date control message is
// added.
void SyncPeer::rows(const std::string& shape, Json messages, bool up_to_date) {
    testing::HttpServer::Reply reply;
    reply.body = messages.dump();
    reply.headers = {{"content-type", "application/json"}};
    if (up_to_date) reply.headers.emplace_back("electric-up-to-date", "true");
    script(shape, std::move(reply));
}

void SyncPeer::set_other(Other other) {
    std::lock_guard lock(mutex_);
    other_ = std::move(other);
}

std::vector<SyncPeer::Seen> SyncPeer::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void SyncPeer::forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

int SyncPeer::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

// A counter rather than a flag limits this to current holds: one that began at 2 ends when the
// count becomes 3, while a request arriving later starts from 3 and waits.
void SyncPeer::release_holds() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    changed_.notify_all();
}

// Puts run before erases, so an id in both ends up deleted, with two log entries. One lock spans
// the batch, which is why a held request cannot see half of it.
void SyncPeer::change(const std::string& shape, std::vector<Json> puts, std::vector<std::string> erases) {
    {
        std::lock_guard lock(mutex_);
        auto& table = tables_[shape];
        for (auto& row : puts) {
            const std::string id = row.at("id").get<std::string>();
            const bool known = table.rows.contains(id);
            // The log gets a copy, since the row itself is moved into the table next.
            table.log.push_back(change_message(shape, known ? "update" : "insert", id, row));
            table.rows[id] = std::move(row);
        }
        for (const auto& id : erases) {
            table.rows.erase(id);
            // Logged even when the table had no such row.
            table.log.push_back(change_message(shape, "delete", id, Json{{"id", id}}));
        }
    }
    changed_.notify_all();
}

// The rows stay, but the log and its positions start again from 0. The first rotation of
// "canvas-note" gives "handle-canvas-note-1"; before it the handle ends in -0.
void SyncPeer::rotate(const std::string& shape) {
    {
        std::lock_guard lock(mutex_);
        auto& table = tables_[shape];
        table.handle = "handle-" + shape + "-" + std::to_string(++table.generation);
        table.log.clear();
    }
    changed_.notify_all();
}

// Asking about a shape creates its table if there is none, and from then on answer() serves that
// shape from the table.
std::map<std::string, Json> SyncPeer::table(const std::string& shape) {
    std::lock_guard lock(mutex_);
    return tables_[shape].rows;
}

Json SyncPeer::table_row(const std::string& shape, const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto& rows = tables_[shape].rows;
    const auto it = rows.find(id);
    return it == rows.end() ? Json(nullptr) : it->second;
}

// Shape "canvas-note" with id "7" gives the key "public"."canvas_note"/"7", quotes included.
Json SyncPeer::change_message(const std::string& shape, const char* operation, const std::string& id, Json value) {
    std::string table = shape;
    for (auto& c : table)
        if (c == '-') c = '_';
    return Json{{"headers", {{"operation", operation}}},
                {"key", "\"public\".\"" + table + "\"/\"" + id + "\""},
                {"value", std::move(value)}};
}

testing::HttpServer::Reply SyncPeer::json_reply(int status, const Json& body) {
    return testing::HttpServer::Reply{status, {{"content-type", "application/json"}}, body.dump()};
}

// The caller must hold `lock`; the wait lets go of it and takes it back. Nothing tells why the
// wait ended, so callers look at the state again afterwards.
template <class Ready>
void SyncPeer::hold(std::unique_lock<std::mutex>& lock, Ready ready) {
    if (hold_.count() <= 0) return;
    ++held_;
    const int releases = releases_;
    // The deadline is fixed up front, so wake-ups meant for other shapes do not lengthen the hold.
    changed_.wait_until(lock, std::chrono::steady_clock::now() + hold_,
                        [&] { return stopping_ || releases_ != releases || ready(); });
    --held_;
}

testing::HttpServer::Reply SyncPeer::answer(const testing::HttpServer::Received& r) {
    // The hook is copied out and called without the lock, so it may call the peer's own methods.
    // Requests it answers never reach seen().
    if (auto other = [&] { std::lock_guard lock(mutex_); return other_; }(); other)
        if (auto reply = other(r)) return std::move(*reply);
    const std::string prefix = "/api/sync/shapes/";
    const auto question = r.target.find('?');
    const std::string path = r.target.substr(0, question);
    Seen seen;
    if (path.starts_with(prefix)) seen.shape = path.substr(prefix.size());
    if (question != std::string::npos) {
        std::string_view rest = std::string_view(r.target).substr(question + 1);
        // "offset=-1&live=true" gives two entries; a name without "=" gets an empty value.
        while (!rest.empty()) {
            const auto amp = rest.find('&');
            const auto pair = rest.substr(0, amp);
            const auto eq = pair.find('=');
            seen.query[url::percent_decode(pair.substr(0, eq))] =
                eq == std::string_view::npos ? "" : url::percent_decode(pair.substr(eq + 1));
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    if (auto it = r.headers.find("authorization"); it != r.headers.end()) seen.authorization = it->second;

    std::unique_lock lock(mutex_);
    seen_.push_back(seen);
    // A path outside the prefix leaves the shape empty and ends here, after being recorded.
    if (seen.shape.empty()) return {404, {}, "{}"};
    // Presence alone counts: "live=false" would be live too.
    const bool live = seen.query.contains("live");
    // Scripted replies win over the table, so a test can slip a failure into a shape that has
    // rows.
    if (scripted_[seen.shape].empty() && tables_.contains(seen.shape)) return table_answer(lock, seen, live);
    if (live) hold(lock, [&] { return !scripted_[seen.shape].empty(); });
    testing::HttpServer::Reply reply{200, {{"content-type", "application/json"}, {"electric-up-to-date", "true"}}, "[]"};
    if (auto& queue = scripted_[seen.shape]; !queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
    }
    // Counts the answers per shape, empty pages included: the first carries offset 1_0, the second
    // 2_0.
    const int next = ++offsets_[seen.shape];
    reply.headers.emplace_back("electric-handle", "handle-" + seen.shape);
    reply.headers.emplace_back("electric-offset", std::to_string(next) + "_0");
    if (live) reply.headers.emplace_back("electric-cursor", "cursor-" + std::to_string(next));
    else reply.headers.emplace_back("electric-schema", "{}");
    return reply;
}

// Called with the lock held. An offset such as "3_0" means that three log entries are known, so
// with five in the log the answer holds entries 3 and 4.
testing::HttpServer::Reply SyncPeer::table_answer(std::unique_lock<std::mutex>& lock, const Seen& seen, bool live) {
    // This reference stays valid while hold() releases the lock: std::map keeps its elements in
    // place, and tables are not removed.
    auto& table = tables_[seen.shape];
    if (table.handle.empty()) table.handle = "handle-" + seen.shape + "-0";
    const auto offset_it = seen.query.find("offset");
    if (offset_it == seen.query.end()) return json_reply(400, Json{{"message", "offset is required"}});
    Json messages = Json::array();
    // A snapshot needs no handle. Its answer carries the log size as the offset, so the client
    // does not get again the changes already contained in the rows.
    if (offset_it->second == "-1") {
        for (const auto& [id, row] : table.rows) messages.push_back(change_message(seen.shape, "insert", id, row));
    } else {
        std::size_t position = 0;
        try {
            position = std::stoul(offset_it->second.substr(0, offset_it->second.find('_')));
        } catch (const std::exception&) {
            return json_reply(400, Json{{"message", "offset is invalid"}});
        }
        const auto handle_it = seen.query.find("handle");
        const std::string asked = handle_it == seen.query.end() ? "" : handle_it->second;
        const std::string handle = table.handle;
        if (live) hold(lock, [&] { return table.handle != handle || table.log.size() > position; });
        // Checked after the hold, so a rotation during the wait also gives 409. The position test
        // catches offsets beyond a log that has started over.
        if (asked != table.handle || position > table.log.size()) {
            auto reply = json_reply(409, Json::array({Json{{"headers", {{"control", "must-refetch"}}}}}));
            reply.headers.emplace_back("electric-handle", table.handle);
            return reply;
        }
        for (auto i = position; i < table.log.size(); ++i) messages.push_back(table.log[i]);
    }
    messages.push_back(Json{{"headers", {{"control", "up-to-date"}}}});
    auto reply = json_reply(200, messages);
    reply.headers.emplace_back("electric-up-to-date", "true");
    reply.headers.emplace_back("electric-handle", table.handle);
    reply.headers.emplace_back("electric-offset", std::to_string(table.log.size()) + "_0");
    // One counter serves the tables of all shapes, so cursors grow across them.
    if (live) reply.headers.emplace_back("electric-cursor", std::to_string(++cursor_));
    else reply.headers.emplace_back("electric-schema", "{}");
    return reply;
}

} // namespace merivane::db::test
