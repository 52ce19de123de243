/*
 * Holds the updater's state changes outside the check and download bodies, and the slot through
 * which the program finds the updater. An operation tests and claims a status or the maintenance
 * flag under one lock, does its slow work unlocked, then stores the result under the lock again.
 * Background work reports its end through a JobTask. The slot publishes an updater after its
 * start-up state is read and hands it to the callers that were waiting.
 */
#include "updater/updater.hpp"

#include <thread>

#include <spdlog/spdlog.h>

#include "support/ascii.hpp"
#include "support/env.hpp"

namespace merivane::updater {

// Read afresh at each call, by enable() and by every release fetch, so both apply the same
// blank-means-unset rule.
std::optional<std::string> updater_endpoint_override() {
    auto value = env::get("MERIVANE_UPDATER_ENDPOINT");
    if (!value) return std::nullopt;
    std::string trimmed(ascii::trim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The flag is set under the mutex so that a waiter can't miss the notification between testing it
// and going to sleep. It is never set back, so a later wait() returns at once.
void JobTask::finish() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
}

void JobTask::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
}

std::shared_ptr<Updater> Updater::create(UpdaterServices services) {
    // The constructor is private, which rules out make_shared; shared ownership is needed because
    // download_update calls shared_from_this.
    return std::shared_ptr<Updater>(new Updater(commands::whole_host(std::move(services))));
}

// A non-empty public key is required even with an endpoint override, which stands in for the
// endpoint list alone. The list only has to be non-empty here; its entries are tested by
// fetch_release, so a list with a plain http address enables updates but fails each check that
// uses it.
bool Updater::enable() {
    bool on = false;
    const auto& settings = services_.settings;
    if (settings && settings->is_object()) {
        auto pubkey = settings->find("pubkey");
        if (pubkey != settings->end() && pubkey->is_string() && !pubkey->get<std::string>().empty()) {
            if (updater_endpoint_override()) {
                on = true;
            } else {
                auto endpoints = settings->find("endpoints");
                on = endpoints != settings->end() && endpoints->is_array() && !endpoints->empty();
            }
        }
    }
    std::lock_guard lock(mutex_);
    state_.enabled = on;
    return on;
}

bool Updater::enabled() const {
    std::lock_guard lock(mutex_);
    return state_.enabled;
}

AppUpdateState Updater::snapshot() const {
    std::lock_guard lock(mutex_);
    AppUpdateState out;
    out.enabled = state_.enabled;
    out.status = state_.status;
    out.version = state_.version;
    out.notes = state_.notes;
    out.downloaded = state_.downloaded;
    out.total = state_.total;
    // A current error hides the installation outcome, but the flag below still follows the
    // outcome: with error Network and outcome RebootUnconfirmed the page gets Network and a true
    // flag.
    out.error = state_.error ? state_.error : state_.outcome;
    out.reboot_confirmation_required = state_.outcome == UpdateError::RebootUnconfirmed;
    return out;
}

// Called with mutex_ held, so the service must not call back into the updater.
bool Updater::exit_idle() const { return services_.exit_idle(); }

bool Updater::install_blocked_by_work() const {
    return services_.active_file_operations() != 0 || services_.agent_requests() != 0;
}

void Updater::spawn_blocking(std::move_only_function<void()> task) const {
    services_.spawn_blocking(std::move(task));
}

void Updater::clear_outcome_unless_reboot() {
    if (!is_reboot_kind(state_.outcome)) state_.outcome.reset();
}

// Testing and setting the flag under one lock keeps checks and downloads out until
// end_update_maintenance; both answer Busy meanwhile.
bool Updater::begin_update_maintenance() {
    std::lock_guard lock(mutex_);
    if (state_.maintenance) return false;
    if (state_.status != UpdateStatus::Idle && state_.status != UpdateStatus::Available) return false;
    if (!exit_idle()) return false;
    state_.maintenance = true;
    return true;
}

void Updater::end_update_maintenance() {
    std::lock_guard lock(mutex_);
    state_.maintenance = false;
}

UpdateResult<void> Updater::download_update() {
    // Locating the product comes before the lock, which must not be held during file work.
    auto installed = locate_installed_product(services_.data_folder, services_.current_exe);
    if (!installed) return update_fail(UpdateError::NotInstalled);
    Release release;
    CancelReceiver receiver;
    auto job = std::make_shared<JobTask>();
    {
        std::lock_guard lock(mutex_);
        if (state_.maintenance || !exit_idle() || state_.status != UpdateStatus::Available)
            return update_fail(UpdateError::Busy);
        if (!state_.pending) return update_fail(UpdateError::Unavailable);
        // Copied, not moved: the pending release stays in the state so that a cancelled or failed
        // download can be started again.
        release = *state_.pending;
        release.timeout.reset(); // a download has no overall limit
        state_.cancel = std::make_unique<CancelSender>();
        receiver = state_.cancel->subscribe();
        state_.status = UpdateStatus::Downloading;
        clear_outcome_unless_reboot();
        state_.downloaded = 0;
        state_.total.reset();
        state_.error.reset();
        // Stored together with the Downloading status, so code that sees the status under the lock
        // also finds the job to wait on.
        state_.job = job;
    }
    // Copied before `release` is moved into the task, as the notification key needs it afterwards.
    auto version = release.version;
    // The captured shared pointer keeps the updater alive until the task has ended.
    spawn_blocking([self = shared_from_this(), release = std::move(release), receiver, exe = *installed, job]() mutable {
        self->update_download_task(std::move(release), std::move(receiver), std::move(exe), job);
    });
    services_.dismiss_notification("update:available:" + version);
    return {};
}

UpdateResult<void> Updater::cancel_update_download() {
    std::unique_ptr<CancelSender> sender;
    {
        std::lock_guard lock(mutex_);
        if (state_.status != UpdateStatus::Downloading && state_.status != UpdateStatus::Preparing)
            return update_fail(UpdateError::Busy);
        // Taking the sender out makes a repeated cancellation succeed without raising again. The
        // status stays as it is; the download task sets Available once it notices the signal.
        sender = std::move(state_.cancel);
        if (sender) sender->raise();
    }
    return {};
}

bool Updater::installing() const {
    std::lock_guard lock(mutex_);
    return state_.status == UpdateStatus::Installing;
}

void Updater::revert_installing_to_ready(UpdateError error) {
    std::optional<HelperGuard> helper;
    {
        std::lock_guard lock(mutex_);
        if (state_.status != UpdateStatus::Installing) return;
        // std::exchange leaves the stored optional empty, which a plain move would not. The
        // prepared install itself stays, so the installation can be tried again from Ready.
        if (state_.prepared) helper = std::exchange(state_.prepared->helper, std::nullopt);
        state_.status = UpdateStatus::Ready;
        state_.error = error;
    }
    // The helper ends outside the lock.
}

// Must be called without mutex_ held, because the revert takes it. On success the status is left
// unchanged for the exit sequence.
UpdateResult<void> Updater::request_update_exit() {
    if (install_blocked_by_work() || services_.has_active_downloads()) {
        revert_installing_to_ready(UpdateError::Busy);
        return update_fail(UpdateError::Busy);
    }
    if (services_.begin_update_exit()) return {};
    revert_installing_to_ready(UpdateError::Busy);
    return update_fail(UpdateError::Busy);
}

void Updater::run_startup_task() {
    if (begin_update_maintenance()) {
        // Maintenance has to end before the check below, which would otherwise answer Busy. If
        // maintenance can't begin, the result is not consumed and the check is still tried.
        consume_install_result();
        end_update_maintenance();
    }
    (void)run_update_check(true); // the check logs and reports its own failure
}

std::optional<UpdateError> Updater::installation_outcome() const {
    std::lock_guard lock(mutex_);
    return state_.outcome;
}

bool Updater::has_prepared_install() const {
    std::lock_guard lock(mutex_);
    return state_.prepared != nullptr;
}

std::shared_ptr<Updater> UpdaterSlot::updater() const {
    std::lock_guard lock(mutex_);
    return updater_;
}

void UpdaterSlot::set(std::shared_ptr<Updater> updater) {
    std::vector<std::move_only_function<void(std::shared_ptr<Updater>)>> waiting;
    {
        std::lock_guard lock(mutex_);
        updater_ = updater;
        registered_ = true;
        // The waiting calls are taken out under the lock and run after it, so they may use the
        // slot themselves without a deadlock. Each runs once, even when the registered updater is
        // null.
        waiting.swap(waiters_);
    }
    for (auto& then : waiting) then(updater);
}

std::shared_ptr<Updater> UpdaterSlot::start(UpdaterServices services) {
    auto updater = Updater::create(std::move(services));
    // Both steps come before the registration, so a waiting call finds the outcome and the enabled
    // flag already set.
    updater->windows_updater_init();
    updater->enable();
    set(updater);
    return updater;
}

std::optional<std::shared_ptr<Updater>> UpdaterSlot::registered() const {
    std::lock_guard lock(mutex_);
    // Separates the two empty cases: nullopt before registration, a null pointer when set-up
    // registered none.
    if (!registered_) return std::nullopt;
    return updater_;
}

void UpdaterSlot::when_registered(std::move_only_function<void(std::shared_ptr<Updater>)> then) {
    std::shared_ptr<Updater> updater;
    {
        std::lock_guard lock(mutex_);
        // Tested and queued under one lock, so set() can't register in between and leave the call
        // waiting.
        if (!registered_) {
            waiters_.push_back(std::move(then));
            return;
        }
        updater = updater_;
    }
    then(std::move(updater));
}

std::size_t UpdaterSlot::waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void UpdaterSlot::clear() {
    // Declared before the lock, so the dropped calls are destroyed after the mutex is released;
    // they are not run.
    std::vector<std::move_only_function<void(std::shared_ptr<Updater>)>> dropped;
    std::lock_guard lock(mutex_);
    updater_.reset();
    registered_ = false;
    dropped.swap(waiters_);
}

} // namespace merivane::updater
