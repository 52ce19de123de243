// The package download beside the system's HTTP client, in the same run and against the same
// local HTTPS server:
//   a 200 MiB package: streamed into memory and verified (pre-hashed minisign)   vs
//   curl of the same address piped into b2sum (BLAKE2b-512, the digest the signature covers)
// The ratio of those two is what to watch (21 rounds, alternating which side goes first, wall
// clock and CPU time); the transfer alone, the verification alone and curl -o /dev/null show
// where the time goes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "bench/support/median.hpp"
#include "support/env.hpp"
#include "support/http/http.hpp"
#include "testing/http_server.hpp"
#include "updater/minisign.hpp"
#include "updater/package_download.hpp"
#include "updater/test_keys.hpp"

extern char** environ;

namespace merivane::updater {
namespace {

using bench_support::median_of;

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

// The baseline: curl's output through a pipe into b2sum, both programs running at once.
bool curl_piped_into_b2sum() {
    auto& f = fixture();
    std::vector<std::string> curl_args = {"/usr/bin/curl", "-sS", "--fail", "--cacert", f.server->ca_file(), f.url()};
    std::vector<std::string> sum_args = {"/usr/bin/b2sum"};
    auto argv_of = [](std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return argv;
    };
    auto curl_argv = argv_of(curl_args);
    auto sum_argv = argv_of(sum_args);
    {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t to_pipe, from_pipe;
        posix_spawn_file_actions_init(&to_pipe);
        posix_spawn_file_actions_adddup2(&to_pipe, pipe_fds[1], 1);
        posix_spawn_file_actions_init(&from_pipe);
        posix_spawn_file_actions_adddup2(&from_pipe, pipe_fds[0], 0);
        posix_spawn_file_actions_addopen(&from_pipe, 1, "/dev/null", O_WRONLY, 0);
        pid_t curl = 0, sum = 0;
        int curl_status = -1, sum_status = -1;
        bool started = posix_spawn(&curl, curl_argv[0], &to_pipe, nullptr, curl_argv.data(), environ) == 0 &&
                       posix_spawn(&sum, sum_argv[0], &from_pipe, nullptr, sum_argv.data(), environ) == 0;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        if (curl > 0) ::waitpid(curl, &curl_status, 0);
        if (sum > 0) ::waitpid(sum, &sum_status, 0);
        posix_spawn_file_actions_destroy(&to_pipe);
        posix_spawn_file_actions_destroy(&from_pipe);
        return started && curl_status == 0 && sum_status == 0;
    }
}

void BM_CurlPipedIntoB2sum(benchmark::State& state) {
    for (auto _ : state)
        if (!curl_piped_into_b2sum()) state.SkipWithError("curl | b2sum failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_CurlPipedIntoB2sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double cpu_ms_of(int who) {
    struct rusage u {};
    ::getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The claim: ours and the baseline in turn, the medians and their ratio as counters. One pair
// first, untimed, warms the server and the page cache; then each round swaps which side goes
// first, so neither always meets the machine as the other left it. The CPU time of each side
// (the in-process server's share included on both) is steadier than the wall clock on a busy
// machine and is reported beside it.
void BM_DownloadBesideCurlB2sum(benchmark::State& state) {
    auto& f = fixture();
    Release release{"9.9.9", {}, {}, f.url(), f.signature, std::nullopt};
    auto public_key = f.key.public_key_setting();
    CancelSender sender;
    using Clock = std::chrono::steady_clock;
    struct Spent {
        double wall_ms = 0;
        double cpu_ms = 0;
    };
    auto ours_once = [&] {
        const auto t0 = Clock::now();
        const double c0 = cpu_ms_of(RUSAGE_SELF);
        PackageDownload job{&release, public_key, sender.subscribe()};
        auto bytes = download_verified_package(job);
        if (!bytes || bytes->size() != kPackageBytes) state.SkipWithError("download or verification failed");
        return Spent{std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), cpu_ms_of(RUSAGE_SELF) - c0};
    };
    auto base_once = [&] {
        const auto t0 = Clock::now();
        const double c0 = cpu_ms_of(RUSAGE_SELF) + cpu_ms_of(RUSAGE_CHILDREN);
        if (!curl_piped_into_b2sum()) state.SkipWithError("curl | b2sum failed");
        return Spent{std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                     cpu_ms_of(RUSAGE_SELF) + cpu_ms_of(RUSAGE_CHILDREN) - c0};
    };
    ours_once();
    base_once();
    std::vector<double> ours, base, ours_cpu, base_cpu;
    bool ours_first = true;
    for (auto _ : state) {
        Spent o, b;
        if (ours_first) {
            o = ours_once();
            b = base_once();
        } else {
            b = base_once();
            o = ours_once();
        }
        ours_first = !ours_first;
        ours.push_back(o.wall_ms);
        base.push_back(b.wall_ms);
        ours_cpu.push_back(o.cpu_ms);
        base_cpu.push_back(b.cpu_ms);
    }
    state.counters["ours_ms"] = median_of(ours);
    state.counters["curl_b2sum_ms"] = median_of(base);
    state.counters["ratio"] = median_of(ours) / median_of(base);
    state.counters["ours_cpu_ms"] = median_of(ours_cpu);
    state.counters["curl_b2sum_cpu_ms"] = median_of(base_cpu);
    state.counters["cpu_ratio"] = median_of(ours_cpu) / median_of(base_cpu);
}
BENCHMARK(BM_DownloadBesideCurlB2sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

} // namespace
} // namespace merivane::updater
