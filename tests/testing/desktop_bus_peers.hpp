#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

typedef struct _GVariant GVariant;

// The desktop's services as a test plays them on a session bus of its own: Debian's dbus-daemon,
// and GDBus peers owning the services' names.
namespace merivane::testing {

// A private session bus (dbus-daemon --session --print-address), ended with the object.
class PrivateSessionBus {
public:
    // `environment` ("NAME=value") is added to the daemon's, which the services it starts on
    // demand (dconf's) inherit.
    static Result<std::unique_ptr<PrivateSessionBus>> start(const std::vector<std::string>& environment = {});
    ~PrivateSessionBus();
    const std::string& address() const { return address_; }
    // A hung desktop session: the daemon is stopped (SIGSTOP), its clients' connections stay open
    // and nothing answers on them until answer_again (SIGCONT), which the end does too.
    void stop_answering();
    void answer_again();

private:
    PrivateSessionBus() = default;
    pid_t pid_ = -1;
    std::filesystem::path folder_;
    std::string address_;
};

// A bus that never answers: a Unix socket in a folder of its own that takes every connection and
// never writes to one. Its connections end with the object, which ends what still reads them.
class SilentSocket {
public:
    static Result<std::unique_ptr<SilentSocket>> start();
    ~SilentSocket();
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    // "unix:path=<socket>"
    const std::string& address() const { return address_; }
    // The connections taken so far.
    std::size_t accepted() const;

private:
    SilentSocket() = default;
    void run();
    std::filesystem::path folder_;
    std::string address_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<int> connections_;
    std::thread thread_;
};

// One object of a peer: its path, its interface's introspection XML and the calls' answers.
struct BusObject {
    std::string path;
    std::string introspection; // <node><interface ...>...</interface></node>
    // The reply tuple to a method (owned or floating), or null for an error reply.
    std::function<GVariant*(const std::string& sender, const std::string& method, GVariant* args)> on_call;
    // A property's value (owned or floating), or null.
    std::function<GVariant*(const std::string& property)> on_property;
    // The error a null reply of `method` answers: {D-Bus error name, message}; unset or an empty
    // name: org.freedesktop.DBus.Error.Failed.
    std::function<std::pair<std::string, std::string>(const std::string& method)> error_reply;
};

// A service on the bus: its own connection owning `name`, its objects served on its own thread.
class BusServicePeer {
public:
    static Result<std::unique_ptr<BusServicePeer>> start(const std::string& address, std::string name, std::vector<BusObject> objects);
    ~BusServicePeer();
    // Emits a signal (`args` a tuple, floating); `destination` empty: to everyone.
    void emit(const std::string& destination, const std::string& path, const std::string& interface, const std::string& member,
              GVariant* args);
    // Runs `task` on the peer's thread after what it is doing now (a reply goes out first).
    void post(std::function<void()> task);

    struct Impl;

private:
    explicit BusServicePeer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A notification server (org.freedesktop.Notifications) that records the calls it receives and
// answers actions and closes when the test plays the user.
class NotificationServerPeer {
public:
    struct Notify {
        std::string sender;
        std::string app_name;
        std::uint32_t replaces_id = 0;
        std::string summary;
        std::string body;
        std::vector<std::string> actions; // key, label, key, label...
        std::map<std::string, std::string> hints; // string hints; others by their type string
        std::uint32_t id = 0; // as answered
    };
    // GetServerInformation's answer.
    struct Information {
        std::string name = "test-server";
        std::string vendor = "tests";
        std::string version = "1.0";
        std::string spec_version = "1.2";
    };
    static Result<std::unique_ptr<NotificationServerPeer>> start(const std::string& address, std::vector<std::string> capabilities);
    static Result<std::unique_ptr<NotificationServerPeer>> start(const std::string& address, std::vector<std::string> capabilities,
                                                                 Information information);
    ~NotificationServerPeer();

    std::vector<Notify> notified() const;
    std::vector<std::uint32_t> closed_by_client() const;
    // The user clicks the action `key` of `id`: ActionInvoked, then NotificationClosed (2).
    void invoke(std::uint32_t id, const std::string& key);
    // NotificationClosed with `reason` (1 expired, 2 the user, 3 closed by a call).
    void close(std::uint32_t id, std::uint32_t reason);
    // From now on the user clicks `key` of each new notification at once: its ActionInvoked and
    // NotificationClosed (2) go out before the Notify answer, which follows after `pause`.
    void click_on_arrival(std::string key, std::chrono::milliseconds pause);
    // New notifications are left alone again.
    void stop_clicking();
    // While held, the server answers nothing: the first Notify waits in the server (unrecorded
    // until released), the calls after it wait on the bus.
    void hold_answers();
    void release_answers();

private:
    NotificationServerPeer() = default;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    Information information_;
    std::vector<std::string> capabilities_;
    std::vector<Notify> notified_;
    std::vector<std::uint32_t> closed_;
    std::uint32_t next_id_ = 1;
    std::optional<std::string> click_key_;
    std::chrono::milliseconds click_pause_{0};
    std::unique_ptr<BusServicePeer> peer_;
};

// Another program's notifications (summary "Burst <n>", body "body <n>", app "burst") sent from a
// connection of its own: each awaited before the next, or all sent at once (`sent` runs once they
// are written to the bus) and then awaited. The ids answered, in order of sending.
Result<std::vector<std::uint32_t>> notify_burst(const std::string& address, std::size_t count, bool await_each,
                                                std::function<void()> sent = {});

// The system's power manager (org.freedesktop.login1 at /org/freedesktop/login1, interface
// org.freedesktop.login1.Manager), played on a bus of the test's own (a private bus stands for the
// system bus). Can<Action> answers "yes" unless scripted; <Action>(interactive) records the call and
// succeeds unless scripted to fail with a bus error, as may Can<Action>. Actions: Suspend,
// Hibernate, Reboot, PowerOff.
class LoginManagerPeer {
public:
    struct Call {
        std::string method; // CanReboot, Reboot, ...
        std::optional<bool> interactive; // the actions' argument
    };
    static Result<std::unique_ptr<LoginManagerPeer>> start(const std::string& address);

    void answer_can(const std::string& action, std::string answer);
    // The method (an action, or its Can<Action>) answers the error `name` with `message` from now on.
    void fail_action(const std::string& action, std::string name, std::string message);
    // The method answers as it did before it was scripted to fail.
    void recover(const std::string& method);
    std::vector<Call> calls() const;

private:
    LoginManagerPeer() = default;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::map<std::string, std::pair<std::string, std::string>> failures_;
    std::vector<Call> calls_;
    std::unique_ptr<BusServicePeer> peer_;
};

// The desktop portal's file chooser (org.freedesktop.portal.Desktop): records each request and
// answers it at once with the next scripted answer (none left: the request stays open).
class FileChooserPortalPeer {
public:
    struct Request {
        std::string method; // OpenFile, SaveFile
        std::string title;
        bool multiple = false;
        bool directory = false;
        std::string current_folder;
        std::string current_name;
        // Globs as given, MIME types as "mime <type>".
        std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    };
    struct Answer {
        std::uint32_t response = 0; // 0 chosen, 1 cancelled, 2 ended otherwise
        std::vector<std::string> uris;
        // The call itself is refused with a bus error, and no answer follows.
        bool refuse_call = false;
    };
    static Result<std::unique_ptr<FileChooserPortalPeer>> start(const std::string& address);

    void answer_next(Answer answer);
    std::vector<Request> requests() const;

private:
    FileChooserPortalPeer() = default;
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<Request> requests_;
    std::unique_ptr<BusServicePeer> peer_;
};

} // namespace merivane::testing
