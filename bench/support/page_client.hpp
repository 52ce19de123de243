#pragma once

// The benchmarks' two ends of a loopback WebSocket, compiled once (bench/support): a page's
// blocking client and a bare echo server. Nothing of the stream shows here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace merivane::bench {

// A page's side of the connection: a blocking client on the calling thread, connected to
// 127.0.0.1:<port> with Nagle off and handshaken for `target`. Each call writes its message and
// reads on the same stream and buffer, with no time-out.
class PageClient {
public:
    struct Options {
        // Largest message read; 0 keeps the stream's default.
        std::size_t read_message_max = 0;
        // A close frame on destruction; otherwise the socket is only closed.
        bool close_on_destroy = false;
    };

    PageClient(std::uint16_t port, const std::string& target);
    PageClient(std::uint16_t port, const std::string& target, Options options);
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // Sends the invoke {"id":<next>,"cmd":<cmd>,"args":<args>} and reads until its reply (messages
    // read before it, events, are passed over); each message read is copied out, the reply returned.
    std::string call(const std::string& cmd, const std::string& args);
    // Sends the invoke {"id":<next>,"cmd":<cmd>,"args":{}} and reads until its reply; the reply's
    // text in the read buffer, valid until the next call.
    std::string_view call_view(const std::string& cmd);
    // Writes `text` as a text message and reads one message.
    void round_trip(const std::string& text);
    // Writes `message`, as binary or text, and reads up to the first binary message (text messages,
    // the page's events, are passed over); that message's size.
    std::size_t round_trip_to_binary(const std::string& message, bool binary);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Accepts one connection on 127.0.0.1 and echoes each message in its own kind (text or binary),
// on one thread and with nothing in between, until the connection ends; destruction waits for it.
class EchoServer {
public:
    // `read_message_max`: largest message read; 0 keeps the stream's default.
    explicit EchoServer(std::size_t read_message_max = 0);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace merivane::bench
