#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/result.hpp"

namespace merivane::platform::relaunch {

// One forwarded-data message: a tag and a byte payload (the WM_COPYDATA record's contents).
struct CopyData {
    std::uint64_t tag = 0;
    std::string payload;
};

// On the wire: tag (8 bytes, little-endian), payload length (4 bytes, little-endian), payload;
// the receiver answers one byte, non-zero when it accepted the message.
inline constexpr std::size_t copy_data_header_size = 12;

// Why the receiver refused a message before its handler saw it.
enum class Refusal { ForeignUser, TooLarge, Truncated };
std::string_view refusal_text(Refusal refusal);

struct ReceiverOptions {
    std::size_t max_payload = 1024 * 1024;
    std::chrono::milliseconds io_timeout{5000};
};

// The receiving end: a Unix socket (mode 0600) in the caller's private folder. Only processes of
// the same user are heard (SO_PEERCRED); everything else is answered 0 and reported.
class CopyDataReceiver {
public:
    // Returns non-zero to accept the message.
    using Handler = std::function<std::intptr_t(const CopyData&)>;
    using RefusalReporter = std::function<void(Refusal, std::string_view detail)>;

    ~CopyDataReceiver();
    CopyDataReceiver(const CopyDataReceiver&) = delete;
    CopyDataReceiver& operator=(const CopyDataReceiver&) = delete;

    // Binds the socket, replacing a stale one left by an ended process.
    static Result<std::unique_ptr<CopyDataReceiver>> bind(const std::filesystem::path& socket_path, Handler handler,
                                                          RefusalReporter reporter, ReceiverOptions options = {});

    // Serves messages one at a time on the calling thread until stop().
    void run();
    // Makes run() return; callable from any thread.
    void stop();

private:
    CopyDataReceiver(int fd, int wake_read, int wake_write, std::filesystem::path path, Handler handler,
                     RefusalReporter reporter, ReceiverOptions options);
    void serve(int client);

    int fd_;
    int wake_read_;
    int wake_write_;
    std::filesystem::path path_;
    Handler handler_;
    RefusalReporter reporter_;
    ReceiverOptions options_;
    unsigned long inode_ = 0;
};

// Why no answer came: no receiver listens at the path, or one did not take the message.
inline constexpr ErrorMark kReceiverNotFound{"no receiver"};
inline constexpr ErrorMark kReceiverRefused{"message not accepted"};

// Connects to the receiver and sends one message; the receiver's answer, or why none came (marked
// kReceiverNotFound or kReceiverRefused). Waits at most `timeout` for each socket operation.
Result<std::intptr_t> send_copy_data(const std::filesystem::path& socket_path, const CopyData& data,
                                                         std::chrono::milliseconds timeout);

} // namespace merivane::platform::relaunch
