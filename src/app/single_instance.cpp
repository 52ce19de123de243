#include "app/single_instance.hpp"

#include <pthread.h>

#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app_link.hpp"
#include "app/relaunch.hpp"
#include "app/startup_log.hpp"
#include "app/texts.hpp"
#include "platform/relaunch/relaunch_names.hpp"
#include "updater/startup_gate.hpp"

namespace merivane::app {

namespace relaunch = platform::relaunch;

class RelaunchReceiverThread {
public:
    explicit RelaunchReceiverThread(std::unique_ptr<relaunch::CopyDataReceiver> receiver)
        : receiver_(std::move(receiver)) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "relaunch-receiver");
            receiver_->run();
            startup_log("[run] the message loop has stopped");
        });
    }
    ~RelaunchReceiverThread() {
        receiver_->stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::unique_ptr<relaunch::CopyDataReceiver> receiver_;
    std::thread thread_;
};

std::string_view forward_error_text(ForwardError error) {
    switch (error) {
    case ForwardError::ReceiverMissing: return "receiver window is missing";
    case ForwardError::CommandLineTooLong: return "the command line is too long to forward";
    case ForwardError::NotAccepted: return "running instance did not accept the arguments";
    }
    return "";
}

std::filesystem::path instance_lock_path(const std::filesystem::path& folder, std::string_view identifier) {
    return folder / (relaunch::object_file_name(relaunch::relaunch_object_names(identifier).class_name) + ".lock");
}

std::filesystem::path receiver_socket_path(const std::filesystem::path& folder, std::string_view identifier) {
    return folder / (relaunch::object_file_name(relaunch::relaunch_object_names(identifier).window_name) + ".sock");
}

std::optional<ForwardError> forward_to_receiver(const std::filesystem::path& socket_path,
                                                const std::vector<std::string>& args,
                                                const SingleInstanceOptions& options) {
    relaunch::CopyData data{forwarded_arguments_tag, join_arguments(args)};
    if (data.payload.size() > 0xFFFFFFFFull) return ForwardError::CommandLineTooLong;
    for (int attempt = 0; attempt < options.find_attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(options.find_pause);
        auto answer = relaunch::send_copy_data(socket_path, data, options.send_timeout);
        if (answer) return *answer != 0 ? std::nullopt : std::optional(ForwardError::NotAccepted);
        if (answer.error().has_mark(relaunch::kReceiverRefused)) return ForwardError::NotAccepted;
    }
    return ForwardError::ReceiverMissing;
}

namespace {

ClaimResult finish(ClaimResult result) {
    if (result.outcome != ClaimOutcome::Claimed) {
        write_startup_log_file();
        result.lock.reset();
    }
    return result;
}

std::shared_ptr<RelaunchReceiverThread> start_receiver(const std::filesystem::path& socket_path,
                                                       const SingleInstanceOptions& options,
                                                       const std::shared_ptr<RelaunchQueue>& queue) {
    auto deliver = options.on_forwarded;
    relaunch::CopyDataReceiver::Handler handler = [deliver, queue](const relaunch::CopyData& data) -> std::intptr_t {
        if (!deliver) return receive_forwarded(*queue, data);
        if (data.tag != forwarded_arguments_tag || !is_valid_utf8(data.payload)) return 0;
        deliver(split_arguments(data.payload));
        return 1;
    };
    auto reporter = [](relaunch::Refusal refusal, std::string_view detail) {
        startup_log(fmt::format("[receive] refused forwarded arguments: {} ({})", relaunch::refusal_text(refusal),
                                detail));
    };
    auto receiver = relaunch::CopyDataReceiver::bind(socket_path, std::move(handler), reporter, options.receiver);
    if (!receiver) {
        startup_log(fmt::format("[create_window] cannot create the receiver: {}", receiver.error()));
        return nullptr;
    }
    try {
        return std::make_shared<RelaunchReceiverThread>(std::move(*receiver));
    } catch (const std::system_error& e) {
        startup_log(fmt::format("[spawn] failed to start the receiver thread: {}", e.what()));
        return nullptr;
    }
}

} // namespace

ClaimResult claim_or_forward(std::string_view identifier, const std::vector<std::string>& args,
                             const SingleInstanceOptions& options) {
    std::filesystem::path folder;
    if (options.folder) {
        folder = *options.folder;
    } else if (auto resolved = updater::runtime_folder()) {
        folder = *resolved;
    } else {
        startup_log(fmt::format("[claim_or_forward] failed to create the mutex: {}", resolved.error()));
        return finish({ClaimOutcome::Failed, nullptr, nullptr});
    }
    auto lock_path = instance_lock_path(folder, identifier);
    auto socket_path = receiver_socket_path(folder, identifier);

    for (int attempt = 0; attempt < options.claim_attempts; ++attempt) {
        auto lock = relaunch::InstanceLock::try_create(lock_path);
        if (!lock) {
            startup_log(fmt::format("[claim_or_forward] failed to create the mutex: {}", lock.error()));
            return finish({ClaimOutcome::Failed, nullptr, nullptr});
        }
        if (*lock) {
            if (is_exit_link(parse_link_args(args))) return finish({ClaimOutcome::NothingToExit, nullptr, nullptr});
            auto queue = std::make_shared<RelaunchQueue>();
            auto receiver = start_receiver(socket_path, options, queue);
            return {ClaimOutcome::Claimed, std::move(*lock), std::move(receiver), std::move(queue)};
        }
        auto error = forward_to_receiver(socket_path, args, options);
        if (!error) return finish({ClaimOutcome::Forwarded, nullptr, nullptr});
        if (*error != ForwardError::ReceiverMissing) {
            startup_log(fmt::format("[yield_to_running] {}; exiting", forward_error_text(*error)));
            return finish({ClaimOutcome::Failed, nullptr, nullptr});
        }
    }
    startup_log(fmt::format("[yield_to_running] receiver window is missing after {} attempts; exiting",
                            options.claim_attempts));
    return finish({ClaimOutcome::Failed, nullptr, nullptr});
}

} // namespace merivane::app
