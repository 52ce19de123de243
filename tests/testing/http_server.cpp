#include "testing/http_server.hpp"
#include "support/ascii.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace merivane::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

// Waits until the kept connection `fd` sends its next request (true) or another client knocks at
// `listener` (false): served one at a time, the idle connection then gives way.
bool next_request_arrives(int fd, int listener) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {listener, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (fds[0].revents != 0) return true;
        if (fds[1].revents != 0) return false;
    }
}

} // namespace

struct HttpServer::Tls {
    ssl::context context{ssl::context::tls_server};
};

struct HttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<bool> stopping{false};
    std::unique_ptr<Tls> tls;
};

HttpServer::HttpServer(Handler handler) : HttpServer(std::move(handler), false, Serving::one_at_a_time) {}

HttpServer::HttpServer(Handler handler, Serving serving) : HttpServer(std::move(handler), false, serving) {}

HttpServer::HttpServer(Handler handler, bool tls, Serving serving)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)), serving_(serving) {
    if (tls) {
        auto ca_key = make_key();
        auto ca = make_cert(ca_key.get(), "Merivane Test CA", nullptr, nullptr, 1, true);
        auto server_key = make_key();
        auto server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
        impl_->tls = std::make_unique<Tls>();
        auto cert_pem = pem_of(server.get());
        auto key_pem = pem_of(server_key.get());
        impl_->tls->context.use_certificate_chain(asio::buffer(cert_pem));
        impl_->tls->context.use_private_key(asio::buffer(key_pem), ssl::context::pem);
        auto path = std::filesystem::temp_directory_path() /
                    ("merivane-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".pem");
        std::FILE* f = std::fopen(path.c_str(), "w");
        check(f != nullptr, "CA file");
        auto ca_pem = pem_of(ca.get());
        std::fwrite(ca_pem.data(), 1, ca_pem.size(), f);
        std::fclose(f);
        ca_file_ = path.string();
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
}

std::unique_ptr<HttpServer> HttpServer::plain(Handler handler, Serving serving) {
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(handler), false, serving));
}

std::unique_ptr<HttpServer> HttpServer::https(Handler handler, Serving serving) {
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(handler), true, serving));
}

HttpServer::~HttpServer() {
    impl_->stopping = true;
    boost::system::error_code ec;
    // Wake the accept with a connection of our own, then close.
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    poke.close(ec);
    if (thread_.joinable()) thread_.join();
    // Connections on threads of their own: wake any read still waiting, then wait for them.
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_connections_)
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        connections.swap(connection_threads_);
    }
    for (auto& t : connections) t.join();
    if (!ca_file_.empty()) std::remove(ca_file_.c_str());
}

void HttpServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::string HttpServer::base_url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpServer::Received> HttpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

std::size_t HttpServer::accepted_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void HttpServer::serve() {
    auto serve_socket = [this](tcp::socket& socket, bool one_request) {
        boost::system::error_code ec;
        if (impl_->tls) {
            ssl::stream<tcp::socket&> stream(socket, impl_->tls->context);
            stream.handshake(ssl::stream_base::server, ec);
            if (!ec) {
                serve_connection(stream, socket.native_handle(), one_request);
                stream.shutdown(ec);
            }
        } else {
            serve_connection(socket, socket.native_handle(), one_request);
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
    };
    while (!impl_->stopping) {
        tcp::socket socket(impl_->io);
        boost::system::error_code ec;
        impl_->acceptor.accept(socket, ec);
        if (ec || impl_->stopping) break;
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        // A reply's head and body leave in separate writes: without this the body waits for the
        // client's delayed acknowledgement (about 40 ms a request).
        socket.set_option(tcp::no_delay(true), ec);
        if (serving_ == Serving::one_at_a_time) {
            serve_socket(socket, false);
            continue;
        }
        std::lock_guard lock(mutex_);
        const std::size_t slot = open_connections_.size();
        open_connections_.push_back(socket.native_handle());
        connection_threads_.emplace_back([this, serve_socket, slot, s = std::make_shared<tcp::socket>(std::move(socket))] {
            serve_socket(*s, true);
            std::lock_guard done(mutex_);
            open_connections_[slot] = -1; // closed below, by the socket's destructor
        });
    }
}

template <class Stream>
void HttpServer::serve_connection(Stream& stream, int fd, bool one_request) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        if (!first && buffer.size() == 0 && !next_request_arrives(fd, impl_->acceptor.native_handle())) {
            // No goodbye the idle client would answer: a TLS shutdown would wait for it.
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(512ull * 1024 * 1024);
        bhttp::read(stream, buffer, parser, ec);
        if (ec) break;
        auto& req = parser.get();
        Received got;
        got.method = std::string(req.method_string());
        got.target = std::string(req.target());
        for (const auto& field : req) {
            std::string name(field.name_string());
            name = ascii::lower(name);
            got.headers[name] = std::string(field.value());
        }
        got.body = req.body();
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(got);
            handler = handler_;
        }
        Reply reply = handler ? handler(got) : Reply{404, {}, "not found"};
        const bool keep_alive = req.keep_alive() && !one_request;
        if (reply.stream) {
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
            for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
            if (reply.declared_length >= 0) head += "Content-Length: " + std::to_string(reply.declared_length) + "\r\n";
            head += "Connection: close\r\n\r\n";
            asio::write(stream, asio::buffer(head), ec);
            if (!ec)
                reply.stream([&](std::string_view bytes) {
                    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
                    return !ec;
                });
            break;
        }
        bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
        for (const auto& [n, v] : reply.headers) res.set(n, v);
        res.body() = reply.body;
        res.keep_alive(keep_alive);
        res.prepare_payload();
        bhttp::write(stream, res, ec);
        if (ec || !keep_alive) break;
        if (reply.close_after) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
}

} // namespace merivane::testing
