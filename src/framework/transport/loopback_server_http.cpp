/*
 * Serves HTTP on one accepted connection: it reads a request, checks it, then either answers it or
 * hands the socket to a WebSocket session. Control goes round read, on_first_bytes, read_head,
 * on_head, on_read and respond, which starts the next read once the answer is written, so requests
 * are handled one at a time. Pending handlers own the session, and a handler that returns without
 * starting another operation lets it end. Until it is upgraded or dropped, the session keeps a
 * slot in the server's list, which decides whom to close when room runs out.
 */
#include "framework/transport/loopback_server_impl.hpp"

#include <optional>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace merivane::framework::transport::loopback {

namespace websocket = beast::websocket;

namespace {

constexpr std::string_view ipc_path = "/ipc";
// One MiB. A larger body fails the read, and on_read then ends the session without an answer.
constexpr std::size_t max_request_body = 1 << 20;
constexpr auto http_idle_timeout = std::chrono::seconds(60);
constexpr std::size_t first_read_size = 4096;
constexpr const char* referrer_policy = "no-referrer"; // page addresses carry the window token

std::string_view target_of(const Request& request) {
    auto target = request.target();
    return {target.data(), target.size()};
}

// Undoes query encoding: "a%20b+c" becomes "a b c". A cut-off or non-hex escape makes the whole
// value nullopt rather than being kept literally.
std::optional<std::string> decode_component(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
            // passes.
            if (i + 2 >= text.size())
                return std::nullopt;
            unsigned value = 0;
            for (int k = 1; k <= 2; ++k) {
                char h = text[i + k];
                // Each digit fills the low four bits after the shift: for "%2F", 2 becomes 32,
                // then 32 | 15 gives 47, a slash.
                value <<= 4;
                if (h >= '0' && h <= '9')
                    value |= h - '0';
                else if (h >= 'a' && h <= 'f')
                    value |= h - 'a' + 10;
                else if (h >= 'A' && h <= 'F')
                    value |= h - 'A' + 10;
                else
                    return std::nullopt;
            }
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The value of one query parameter of a request target.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        // The first match wins, and names are compared undecoded. A name without "=" yields an
        // empty string, distinct from the nullopt of an absent one.
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::optional<std::string>("") : decode_component(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

using ServerImpl = LoopbackServer::Impl;

// The server's list refers to this object by plain pointer, so the slot has to be given back
// before destruction.
class HttpSession : public Connection, public Unupgraded, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<ServerImpl> server)
        : stream_(std::move(socket)), executor_(stream_.get_executor()), server_(std::move(server)) {}

    ~HttpSession() override { leave(); }

    // On the transport thread.
    void run() {
        slot_ = server_->enlist(this);
        read();
    }

    // The work is posted to the stream's executor, and the flag is tested there because an upgrade
    // may happen between the call and its turn.
    void close() override {
        net::post(executor_, [self = shared_from_this()] {
            if (self->upgraded_)
                return; // the WebSocket session owns the stream now
            self->drop();
        });
    }

    bool answering() const override { return answering_; }

    void drop() override {
        // Leaving comes first and at once: the server's make_room loops until its list has shrunk.
        leave();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    void leave() {
        if (slot_)
            server_->forget(*slot_);
        // Clearing the slot makes a repeated call harmless; drop and upgrade both leave, and the
        // destructor does so again.
        slot_.reset();
    }

    void heard_from() {
        if (slot_)
            server_->touch(*slot_);
    }

    // The next request: its first byte within the idle timeout, the rest of its head within the
    // head deadline, then its body.
    void read() {
        answering_ = false;
        heard_from();
        // A parser handles a single message, so each request gets a new one, with its body limit
        // set again.
        parser_.emplace();
        parser_->body_limit(max_request_body);
        if (buffer_.size() > 0) {
            read_head(); // pipelined: it has begun
            return;
        }
        stream_.expires_after(http_idle_timeout);
        // Waiting for some bytes, not for a head, lets a quiet kept-alive connection use the 60
        // second limit; the shorter head deadline starts only when a request does.
        stream_.async_read_some(buffer_.prepare(first_read_size),
                                beast::bind_front_handler(&HttpSession::on_first_bytes, shared_from_this()));
    }

    void on_first_bytes(beast::error_code ec, std::size_t size) {
        buffer_.commit(size);
        if (ec == net::error::eof)
            return end_of_stream();
        if (ec)
            return;
        heard_from();
        read_head();
    }

    void read_head() {
        // Set once for the whole head, so a client sending it byte by byte does not extend the
        // deadline.
        stream_.expires_after(server_->limits.head_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&HttpSession::on_head, shared_from_this()));
    }

    void on_head(beast::error_code ec, std::size_t size) {
        if (ec)
            return on_read(ec, size);
        stream_.expires_after(http_idle_timeout); // the body, then the answer
        // A request without a body is complete here, so on_read is called directly.
        if (parser_->is_done())
            return on_read(ec, size);
        http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void end_of_stream() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec == http::error::end_of_stream)
            return end_of_stream();
        if (ec)
            return;
        // From here until the next read, make_room prefers to close connections that are still
        // waiting for a request.
        answering_ = true;
        heard_from();
        Request request = parser_->release();
        if (request.count(http::field::origin) > 1)
            return refuse(request, 403, "more than one Origin header");
        // A page reached under another name (a rebound DNS name) is not served, nor upgraded.
        if (!addressed_to_us(request))
            return refuse(request, 421, "this server answers only for its own address");
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        respond(request, answer(request));
    }

    // One Host header naming the server's own address and port.
    bool addressed_to_us(const Request& request) const {
        if (request.count(http::field::host) != 1)
            return false;
        const auto host = request.find(http::field::host)->value();
        return std::string_view(host.data(), host.size()) == "127.0.0.1:" + std::to_string(server_->port);
    }

    // HEAD takes the same path as GET, so its headers describe the same page; respond leaves the
    // body out.
    HttpAnswer answer(const Request& request) {
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return {405, "text/plain; charset=utf-8", "method not allowed", {}};
        if (target_path(target_of(request)) == ipc_path)
            return {400, "text/plain; charset=utf-8", "the IPC endpoint takes WebSocket connections only", {}};
        // The locked pointer keeps the host alive through serve_page.
        auto host = server_->host.lock();
        if (!host)
            return {503, "text/plain; charset=utf-8", "the application is shutting down", {}};
        return host->serve_page(target_of(request));
    }

    void refuse(const Request& request, unsigned status, std::string text) {
        HttpAnswer out{status, "text/plain; charset=utf-8", std::move(text), {}};
        respond(request, std::move(out), /*close=*/true);
    }

    // Each refusal answers and closes. The host is locked before the token is judged because only
    // the host can match a token to a window, so shutdown gives 503 rather than 401.
    void upgrade(Request request) {
        std::string_view target = target_of(request);
        if (target_path(target) != ipc_path)
            return refuse(request, 404, "not found");
        auto origin = request.find(http::field::origin);
        if (origin != request.end() && origin->value() != "http://127.0.0.1:" + std::to_string(server_->port))
            return refuse(request, 403, "cross-origin IPC connections are refused");
        auto token = query_param(target, "token");
        auto host = server_->host.lock();
        if (!host)
            return refuse(request, 503, "the application is shutting down");
        if (!token || token->empty() || !host->label_for_token(*token))
            return refuse(request, 401, "missing or invalid window token");
        // Set before the socket is released, so a close() already queued leaves the stream alone.
        // The token is a string of its own, not a view into the request, so both can be moved out
        // together.
        upgraded_ = true;
        leave();
        start_ws_session(stream_.release_socket(), server_, std::move(*token), std::move(request));
    }

    void respond(const Request& request, HttpAnswer out, bool close = false) {
        // The write refers to the response until it completes, so the handler shares ownership of
        // it.
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(out.status), request.version());
        response->set(http::field::server, "merivane");
        response->set(http::field::content_type, out.content_type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", referrer_policy);
        if (!out.csp.empty())
            response->set("Content-Security-Policy", out.csp);
        const bool keep_alive = !close && request.keep_alive();
        response->keep_alive(keep_alive);
        if (request.method() == http::verb::head) {
            // HEAD announces the length GET would have sent, without the body.
            response->content_length(out.body.size());
        } else {
            response->body() = std::move(out.body);
            response->prepare_payload();
        }
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, keep_alive](beast::error_code ec, std::size_t) {
                              if (ec)
                                  return;
                              if (!keep_alive) {
                                  beast::error_code ignored;
                                  // Only the sending side is shut: the client gets the full
                                  // answer, then end of stream.
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              self->read();
                          });
    }

    beast::tcp_stream stream_;
    // A copy, so close() can post without touching the stream; it is initialized from stream_,
    // which must stay declared before it.
    net::any_io_executor executor_;
    std::shared_ptr<ServerImpl> server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<ServerImpl::UnupgradedList::iterator> slot_; // in the server's list until upgraded
    bool answering_ = false;
    bool upgraded_ = false;
};

} // namespace

void start_http_session(tcp::socket&& socket, std::shared_ptr<LoopbackServer::Impl> server) {
    auto session = std::make_shared<HttpSession>(std::move(socket), server);
    server->track(session);
    // Started after construction because the first read calls shared_from_this, which needs an
    // owning shared_ptr. That read's handler then keeps the session alive.
    session->run();
}

} // namespace merivane::framework::transport::loopback
