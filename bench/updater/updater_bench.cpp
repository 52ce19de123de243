// The package download beside the system's HTTP client, in the same run and against the same
// local HTTPS server:
//   a 200 MiB package: streamed into memory and verified (pre-hashed minisign)   vs
//   curl -o /dev/null of the same address
// The ratio of the two is what to watch.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "support/env.hpp"
#include "support/http/http.hpp"
#include "testing/http_server.hpp"
#include "updater/minisign.hpp"
#include "updater/package_download.hpp"
#include "updater/test_keys.hpp"

extern char** environ;

namespace merivane::updater {
namespace {

constexpr std::size_t kPackageBytes = 200u << 20;

struct Fixture {
    std::string package;
    testing::TestKey key;
    std::string signature;
    std::unique_ptr<merivane::testing::HttpServer> server;

    Fixture() {
        package.resize(kPackageBytes);
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
            auto v = rng();
            std::memcpy(package.data() + i, &v, 8);
        }
        signature = key.sign(package);
        server = merivane::testing::HttpServer::https([this](const merivane::testing::HttpServer::Received&) {
            merivane::testing::HttpServer::Reply r;
            r.declared_length = static_cast<long long>(package.size());
            r.stream = [this](const std::function<bool(std::string_view)>& write) {
                for (std::size_t at = 0; at < package.size(); at += 1 << 20)
                    if (!write(std::string_view(package).substr(at, 1 << 20))) return;
            };
            return r;
        });
        env::set("SSL_CERT_FILE", server->ca_file());
    }
    std::string url() const { return server->base_url() + "/update.msi"; }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DownloadAndVerify(benchmark::State& state) {
    auto& f = fixture();
    Release release{"9.9.9", {}, {}, f.url(), f.signature, std::nullopt};
    auto public_key = f.key.public_key_setting();
    CancelSender sender;
    for (auto _ : state) {
        PackageDownload job{&release, public_key, sender.subscribe()};
        auto bytes = download_verified_package(job);
        if (!bytes || bytes->size() != kPackageBytes) state.SkipWithError("download or verification failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The transfer's share: the same exchange with the bytes discarded.
void BM_TransferOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        http::Request request;
        request.url = f.url();
        request.max_body = kPackageBytes;
        std::size_t got = 0;
        http::StreamHandlers handlers;
        handlers.on_data = [&](std::string_view chunk) {
            got += chunk.size();
            return true;
        };
        auto response = http::send_streaming(request, handlers);
        if (!response || got != kPackageBytes) state.SkipWithError("transfer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_TransferOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The verification's share: BLAKE2b over the package and two Ed25519 checks.
void BM_VerifyOnly(benchmark::State& state) {
    auto& f = fixture();
    auto public_key = f.key.public_key_setting();
    for (auto _ : state)
        if (!verify_minisign(public_key, f.signature, f.package)) state.SkipWithError("verification failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_VerifyOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlToDevNull(benchmark::State& state) {
    auto& f = fixture();
    std::vector<std::string> args = {"/usr/bin/curl", "-sS", "--fail", "--cacert", f.server->ca_file(), "-o", "/dev/null", f.url()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
        if (status != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace merivane::updater
