#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/rclone/client/rc_address.hpp"
#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/process/rclone_child.hpp"
#include "plugins/rclone/process/rclone_spawner.hpp"
#include "support/secret_text.hpp"
#include "support/result.hpp"

// Launching a daemon, learning the address it publishes on its standard error, and proving that
// it is ready. Blocking calls: run them on a blocking-pool thread or a task's own thread.
namespace merivane::rclone {

// One hand-over of the address (or the drain's error) from the drain thread to the starter.
struct RcAddressSlotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<RcAddress>> value;
    bool writer_gone = false;
};

class RcAddressWriter {
public:
    explicit RcAddressWriter(std::shared_ptr<RcAddressSlotState> state) : state_(std::move(state)) {}
    RcAddressWriter(RcAddressWriter&&) noexcept = default;
    RcAddressWriter& operator=(RcAddressWriter&&) = delete;
    ~RcAddressWriter() { close(); }
    // Publishes once; later calls do nothing.
    void publish(Result<RcAddress> value);

private:
    void close();
    std::shared_ptr<RcAddressSlotState> state_;
};

class RcAddressReader {
public:
    explicit RcAddressReader(std::shared_ptr<RcAddressSlotState> state) : state_(std::move(state)) {}
    enum class Wait { value, closed, timeout };
    Wait wait_until(std::chrono::steady_clock::time_point deadline);
    // The value after `wait_until` reported one.
    Result<RcAddress> take();

private:
    std::shared_ptr<RcAddressSlotState> state_;
};

// The address of a "Serving remote control on http://<addr>/" log message: nothing for any other
// message, else the address or the error to publish ("rclone published an invalid RC address",
// "rclone published a non-loopback RC address: <addr>").
std::optional<Result<RcAddress>> rc_address_from_log_message(std::string_view msg);

// The body of the thread "rclone-stderr": reads JSON log lines until the address message, publishes
// it, then discards the rest until the daemon closes its standard error. Closes `fd`.
void rclone_stderr_drain(int fd, RcAddressWriter writer);

struct SpawnedRclone {
    RcloneChild child;
    RcAddressReader address;
};

// Starts "<exe> rcd --rc-addr 127.0.0.1:0 ..." with a cleared environment (RCLONE_RC_USER,
// RCLONE_RC_PASS, and TMPDIR when the program has it), standard input and output on the null
// device, standard error to a drain of `threads`. Spawned from their spawner thread, so the
// parent-death signal (SIGKILL) fires only when they are stopped or the program ends.
Result<SpawnedRclone> spawn_rclone(RcloneLaunchThreads& threads, const std::filesystem::path& executable, const SecretText& password,
                                   const std::filesystem::path& cache_dir, const std::filesystem::path& temp_dir);

struct ReadinessChecks {
    std::string expected_version;
    std::chrono::milliseconds probe_interval{50};
};

// Waits for the address, then probes rc/noopauth until it answers 2xx (401 ends at once), then
// checks core/version and core/pid once; each probe runs on `requests`.
Result<RcAddress> wait_rclone_ready(RcAddressReader& address, RcloneChild& child, const RcHttpClient& http,
                                    TaskThreads& requests, const SecretText& password, std::chrono::steady_clock::time_point deadline,
                                    const ReadinessChecks& checks);

} // namespace merivane::rclone
