#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "testing/http_server.hpp"

namespace merivane::db::test {

// A scripted sync backend over HTTPS (its own CA, handed to the client through SSL_CERT_FILE):
// shapes below "<base>/api/sync/shapes/<name>", each connection on a thread of its own. Each shape
// answers its scripted replies in turn, then an empty up-to-date page; every answer carries a
// handle and an offset, a schema when not live and a cursor when live, as the protocol has them.
//
// Long-poll holds: with a hold set, a live request that finds nothing to answer waits until a
// reply is scripted or a change logged for its shape, or until the hold has passed (then the
// empty up-to-date page).
//
// A shape given rows with `put` is served from its table instead: offset -1 answers the snapshot
// of the rows, a later offset the logged changes after it; `rotate` gives the shape a new handle,
// and a request with the old one gets 409 and the must-refetch control, as the server does when a
// shape is rebuilt.
class SyncPeer {
public:
    struct Seen {
        std::string shape; // the shape name, e.g. "canvas-note"
        std::map<std::string, std::string> query;
        std::string authorization;
    };

    explicit SyncPeer(std::chrono::milliseconds hold = std::chrono::milliseconds(0));
    ~SyncPeer();

    std::string api_url() const { return server_->base_url() + "/api"; }
    const std::string& ca_file() const { return server_->ca_file(); }

    // The next answer of `shape`: rows (JSON messages) or a whole reply.
    void script(const std::string& shape, testing::HttpServer::Reply reply);
    void rows(const std::string& shape, Json messages, bool up_to_date = true);
    // Takes the requests it answers (the write endpoint) before the shapes see them.
    using Other = std::function<std::optional<testing::HttpServer::Reply>(const testing::HttpServer::Received&)>;
    void set_other(Other other);
    std::vector<Seen> seen();
    void forget();

    // Requests held at this moment.
    int held();
    // Ends the holds of this moment as if their time had passed.
    void release_holds();
    // Inserts or updates the row (by its "id") in the table of `shape` and logs the change.
    void put(const std::string& shape, Json row) { change(shape, {std::move(row)}, {}); }
    // Deletes the row from the table of `shape` and logs the delete.
    void erase(const std::string& shape, const std::string& id) { change(shape, {}, {id}); }
    // Several changes to the table of `shape` at once: a held request sees all or none of them.
    void change(const std::string& shape, std::vector<Json> puts, std::vector<std::string> erases);
    // A new handle for the table of `shape`: its log starts over from the current rows.
    void rotate(const std::string& shape);
    // The rows of the table of `shape`, by id.
    std::map<std::string, Json> table(const std::string& shape);
    // The row `id` of the table of `shape`; null when it has none.
    Json table_row(const std::string& shape, const std::string& id);

private:
    struct Table {
        std::map<std::string, Json> rows;
        std::vector<Json> log; // change messages since the handle was issued
        std::string handle;
        int generation = 0;
    };

    static Json change_message(const std::string& shape, const char* operation, const std::string& id, Json value);
    static testing::HttpServer::Reply json_reply(int status, const Json& body);

    testing::HttpServer::Reply answer(const testing::HttpServer::Received& r);

    // Waits, while the request is live, until `ready` holds, the hold has passed or the peer stops.
    template <class Ready>
    void hold(std::unique_lock<std::mutex>& lock, Ready ready);

    testing::HttpServer::Reply table_answer(std::unique_lock<std::mutex>& lock, const Seen& seen, bool live);

    std::unique_ptr<testing::HttpServer> server_;
    std::chrono::milliseconds hold_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int held_ = 0;
    int releases_ = 0;
    int cursor_ = 0;
    std::map<std::string, std::deque<testing::HttpServer::Reply>> scripted_;
    std::map<std::string, int> offsets_;
    std::map<std::string, Table> tables_;
    std::vector<Seen> seen_;
    Other other_;
};

} // namespace merivane::db::test
