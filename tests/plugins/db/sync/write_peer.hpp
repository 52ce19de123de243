#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "sync_peer.hpp"

namespace merivane::db::test {

// The backend's write endpoint "<base>/api/sync/writes" beside a SyncPeer's shapes. It checks
// each request (method, headers, compact body with ascending keys, the members of each op),
// applies the mutations to its own rows, answers per mutation and remembers each result by its
// client mutation id, so a replayed batch is answered again but applied once; every applied row
// goes back as an echo in its shape stream, carrying last_client_mutation_id. Scripted answers
// take the place of the normal one, request by request.
class WritePeer {
public:
    struct Post {
        std::string authorization;
        std::string content_type;
        std::string body;
    };
    enum class Mode { reject, status, stall, apply_then_stall };
    struct Script {
        Mode mode = Mode::status;
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string reason; // reject: the reason given, none when empty
    };

    WritePeer(SyncPeer& peer, std::string user_id);
    ~WritePeer();

    // Echoes go into the peer's tables (served from a handle and offset) instead of one scripted
    // reply per shape.
    void echo_into_tables();

    void script(Script s);
    // Ends a stall (it then answers 503).
    void release();
    bool holding();
    std::vector<Post> posts();
    std::vector<std::string> problems();
    // How many times the mutation was applied to the rows.
    int applied(const std::string& client_mutation_id);
    bool has_row(const std::string& table, const std::string& id);
    Json row(const std::string& table, const std::string& id);

private:
    static std::string shape_of(const std::string& table);

    // The request's fault, or empty.
    static std::string check_request(const testing::HttpServer::Received& r, Json& request);

    // Applies one mutation once, answering its result; the echo is added to `echoes`.
    Json apply(const Json& m, std::map<std::string, Json>& echoes);

    void hold(std::unique_lock<std::mutex>& lock);

    testing::HttpServer::Reply answer(const testing::HttpServer::Received& r);

    SyncPeer& peer_;
    std::string user_id_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    bool holding_ = false;
    bool echo_into_tables_ = false;
    int clock_ = 0;
    std::deque<Script> scripts_;
    std::vector<Post> posts_;
    std::vector<std::string> problems_;
    std::map<std::string, Json> results_;
    std::map<std::string, int> applied_;
    std::map<std::string, std::map<std::string, Json>> rows_;
};

} // namespace merivane::db::test
