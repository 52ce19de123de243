#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/updater/unique_fd.hpp"
#include "support/result.hpp"

// The named objects through which the application, the update helper and further starts of the
// application coordinate, in their Linux forms. Every object lives in the per-user runtime folder
// (mode 0700), so instances of different users never see each other.
//
// - The update-in-progress event is a file on which every holder keeps a shared flock: it "exists"
//   while anyone holds it, and disappears with the last holder's descriptor.
// - The start-up mutex is a file held with an exclusive flock.
// - A named event is a FIFO created with O_EXCL semantics (a clash is error 183, as on the
//   platform the program was written for); an unnamed event is an eventfd.
namespace merivane::platform::updater {

// Error code of a name that already exists.
inline constexpr int kAlreadyExists = 183;

// The per-user folder for lock, event and socket files (created 0700, owner checked).
Result<std::filesystem::path> runtime_folder();

// The file behind an object name; a leading "Local\" names the session-local namespace, which
// the runtime folder already is.
Result<std::filesystem::path> object_path(std::string_view name);

std::string update_in_progress_event_name(std::string_view identifier);
std::string startup_mutex_name(std::string_view identifier);
std::string ready_event_name(std::string_view identifier, std::string_view uuid);

// True while any process holds the update-in-progress event.
Result<bool> is_update_in_progress(std::string_view identifier);
// Joins the holders of the update-in-progress event; the event exists while the result lives.
Result<UniqueFd> mark_update_in_progress(std::string_view identifier);

// The start-up mutex, owned while the object lives.
class StartupMutex {
public:
    explicit StartupMutex(UniqueFd fd) : fd_(std::move(fd)) {}
    ~StartupMutex() { release(); }
    StartupMutex(StartupMutex&&) = default;
    StartupMutex& operator=(StartupMutex&&) = default;
    void release();

private:
    UniqueFd fd_;
};

// Opens (creating) the start-up mutex without taking it.
Result<UniqueFd> open_startup_mutex(std::string_view identifier);
// One attempt to own it: the mutex, or none while another holder keeps it.
Result<std::optional<StartupMutex>> try_take_startup_mutex(const UniqueFd& mutex_file);
// Waits up to `timeout`, polling every `step`; none on time-out.
Result<std::optional<StartupMutex>> take_startup_mutex(std::string_view identifier, std::chrono::milliseconds timeout,
                                                       std::chrono::milliseconds step = std::chrono::milliseconds(25));

// A manual-reset event: once signalled it stays readable. Waitable through `wait_fd()`.
class Event {
public:
    Event() = default;
    ~Event();
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Result<> signal() const;
    int wait_fd() const { return read_.get(); }
    bool is_signalled() const;

private:
    friend Result<Event> create_named_event(std::optional<std::string_view> name);
    UniqueFd read_;
    UniqueFd write_; // the FIFO's own writer, so a peer that closes never reads as a hang-up
    std::filesystem::path path_; // the FIFO's file, removed on destruction
};

// Creates a fresh event; with a name that exists already fails with kAlreadyExists.
Result<Event> create_named_event(std::optional<std::string_view> name);
// Sets the named event that another process created.
Result<> signal_named_event(std::string_view name);

} // namespace merivane::platform::updater
