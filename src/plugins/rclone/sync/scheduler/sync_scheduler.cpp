/*
 * Runs one user's sync on the calling thread until shutdown, a lost session or a failure it gives
 * up on. configure first obtains a connection and proves it with a probe job, then keeps the
 * configuration lock for the rest of the run. main_loop then repeats: refresh the queue from the
 * inventory, clear the daemon's cache after removals, run one root, or wait. The process slot is
 * shared state, so it is read under its lock, and a daemon found dead there is replaced within a
 * fixed number of restarts. A root job is also entered in the job registry, through which
 * retirement and shutdown cancel it.
 */
#include "plugins/rclone/sync/scheduler/sync_scheduler.hpp"

#include <thread>
#include <variant>

#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/connection/rclone_connection.hpp"
#include "plugins/rclone/sync/root_sync_cycle.hpp"
#include "plugins/rclone/sync/scheduler/root_queue.hpp"
#include "support/log.hpp"

namespace merivane::rclone::sync {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Why an attempt ended with neither a connection nor an Error to retry. Disabled ends the
// configuration; the other values concern the process and lead to a restart while any are left.
enum class ConfigFailure {
    Disabled,
    ProcessMissingBeforeProbe,
    ProcessDeadBeforeProbe,
    ProcessUninspectableBeforeProbe,
    ProcessRetiredDuringConfiguration,
    ProcessRetiredAfterProbe,
};

const char* config_failure_name(ConfigFailure f) {
    switch (f) {
    case ConfigFailure::Disabled: return "Disabled";
    case ConfigFailure::ProcessMissingBeforeProbe: return "ProcessMissingBeforeProbe";
    case ConfigFailure::ProcessDeadBeforeProbe: return "ProcessDeadBeforeProbe";
    case ConfigFailure::ProcessUninspectableBeforeProbe: return "ProcessUninspectableBeforeProbe";
    case ConfigFailure::ProcessRetiredDuringConfiguration: return "ProcessRetiredDuringConfiguration";
    case ConfigFailure::ProcessRetiredAfterProbe: return "ProcessRetiredAfterProbe";
    }
    return "Disabled";
}

struct JobProcess {
    RcClient client;
    RcloneInstance instance;
};

// Tells the caller to end the scheduler without treating it as a failure.
struct Stop {};

using AttemptResult = std::variant<RcloneConnection, ConfigFailure, Error>;

// Indexed by the number of failures so far, with the last entry used for all later ones; failed
// process restarts take their pauses from here too.
constexpr seconds kConfigDelays[] = {seconds(1), seconds(3), seconds(10)};

class Scheduler {
public:
    Scheduler(std::shared_ptr<RcloneState> state, SchedulerServices services, std::string owner, SyncCredentials credentials,
              CancelSlot shutdown, SchedulerTimings timings)
        : state_(std::move(state)), services_(std::move(services)), owner_(std::move(owner)),
          credentials_(std::move(credentials)), shutdown_(std::move(shutdown)), timings_(timings) {}

    void run() {
        auto connection = configure();
        if (!connection) return;
        main_loop(*connection);
    }

private:
    bool shutdown_received() { return shutdown_.raised_now(); }
    bool session_current() { return session_is_current(*state_, credentials_, owner_); }
    bool stopping() { return shutdown_received() || !session_current(); }
    // The group the scheduler's bounded requests run on: the daemons' own, stopped after the schedulers.
    TaskThreads& requests() { return state_->environment().process.launch_threads->requests(); }

    // Waits `delay` unless the shutdown signal comes first (false).
    bool pause(std::chrono::milliseconds delay) { return !shutdown_.wait_until(Clock::now() + delay); }

    // ---- remote configuration ----

    std::optional<RcloneConnection> configure() {
        std::uint32_t attempts = 0;
        std::uint32_t restarts = 0;
        for (;;) {
            if (stopping()) return std::nullopt;
            auto guard = await_configuration_lock(shutdown_, state_->configuration_lock());
            if (!guard) return std::nullopt;
            auto attempt = configuration_attempt();
            if (auto* connection = std::get_if<RcloneConnection>(&attempt)) {
                // Moved into a member, so the lock outlives this function and is held as long as
                // the scheduler exists.
                config_guard_ = std::move(*guard);
                return std::move(*connection);
            }
            // Given back before the pauses and restarts below, so others who wait for the lock are
            // not held up by them.
            guard.reset();
            if (auto* error = std::get_if<Error>(&attempt)) {
                if (stopping()) return std::nullopt;
                // Failures 1, 2 and 3 wait 1, 3 and 10 seconds, later ones 10. The first three are
                // logged one by one, the fourth gives a single lasting notice, and the rest stay
                // silent until a process restart sets the count back to 0.
                const auto delay = kConfigDelays[std::min<std::uint32_t>(attempts, 2)];
                if (attempts < 3) log::warn("[rclone] remote configuration attempt {} failed: {}", attempts + 1, *error);
                else if (attempts == 3)
                    log::warn("[rclone] remote remains unavailable; retrying every {} seconds", delay.count());
                if (attempts < UINT32_MAX) ++attempts;
                if (!pause(delay)) return std::nullopt;
                continue;
            }
            const auto failure = std::get<ConfigFailure>(attempt);
            // Restarts that worked count as well and the number is not set back, so a fourth
            // process failure ends the configuration even if all three restarts succeeded.
            if (failure == ConfigFailure::Disabled || restarts >= 3 || stopping()) return std::nullopt;
            const std::uint32_t n = ++restarts;
            auto restarted = restart_rclone_if_dead(*state_, owner_, credentials_);
            if (restarted && *restarted) {
                attempts = 0;
                continue;
            }
            // False without an error ends the scheduler quietly instead of using up another
            // restart.
            if (restarted) return std::nullopt;
            if (restarts == 3) {
                log::warn("[rclone] configuration process restart attempts exhausted after {}: {}",
                             config_failure_name(failure), restarted.error());
                return std::nullopt;
            }
            log::warn("[rclone] configuration process restart attempt {} after {} failed: {}", n,
                         config_failure_name(failure), restarted.error());
            // Here n is 1 or 2, which gives 1 or 3 seconds; a third failure has already returned
            // above.
            if (!pause(kConfigDelays[n - 1])) return std::nullopt;
        }
    }

    // The slot's process of this user, inspected without waiting.
    std::variant<RcloneInstance, ConfigFailure> live_instance_before_probe() {
        auto guard = state_->process_lock().lock();
        auto& slot = state_->process();
        if (!slot || slot->owner_user_id != owner_) return ConfigFailure::ProcessMissingBeforeProbe;
        // Three results matter: an error when the state cannot be read, a value when the process
        // has exited, and empty while it still runs.
        auto exited = slot->child.try_wait();
        if (!exited) {
            log::warn("[rclone] failed to inspect process before remote configuration; stopping it: {}", exited.error());
            // Taking the process out empties the slot, so a daemon that is about to be stopped
            // cannot be picked up from there.
            auto taken = std::move(slot);
            guard.release();
            if (auto stopped = stop_rclone_process(std::move(taken), state_->environment().process); !stopped)
                log::error("[rclone] failed to stop process after inspection failure: {}", stopped.error());
            return ConfigFailure::ProcessUninspectableBeforeProbe;
        }
        if (*exited) {
            log::warn("[rclone] process exited before remote configuration: {}", (*exited)->text());
            slot.reset();
            return ConfigFailure::ProcessDeadBeforeProbe;
        }
        return rclone_instance_of(*slot);
    }

    std::optional<ConfigFailure> retired_during_configuration(const RcloneInstance& instance) {
        if (stopping()) return ConfigFailure::Disabled;
        // The end of the session or a shutdown can make this check fail too, so stopping is asked
        // again; otherwise an ordinary end would pass for a lost process and lead to a restart.
        if (!check_rclone_instance_alive(*state_, owner_, instance))
            return stopping() ? ConfigFailure::Disabled : ConfigFailure::ProcessRetiredDuringConfiguration;
        return std::nullopt;
    }

    AttemptResult configuration_attempt() {
        if (stopping()) return ConfigFailure::Disabled;
        auto live = live_instance_before_probe();
        if (auto* failure = std::get_if<ConfigFailure>(&live)) return *failure;
        auto instance = std::get<RcloneInstance>(std::move(live));
        auto client = RcClient::create(instance.rc_addr, instance.rc_password, requests());
        if (!client) return Error::wrap("failed to build rclone remote client", std::move(client).error());

        auto fetched = fetch_rclone_connection_config(requests(), shutdown_, credentials_.access_token.view(),
                                                      state_->environment().connection);
        if (std::holds_alternative<connection_outcome::NotAvailable>(fetched) ||
            std::holds_alternative<connection_outcome::Interrupted>(fetched))
            return ConfigFailure::Disabled;
        if (auto* retry = std::get_if<connection_outcome::Retryable>(&fetched)) return retry->error;
        auto connection = std::get<connection_outcome::Fetched>(std::move(fetched)).connection;

        // The fetch can last long enough for the process to be replaced, and the client would then
        // still use the old instance's address and password.
        if (auto failure = retired_during_configuration(instance)) return *failure;
        // Clears the daemon's cache first, so the probe tests the connection just fetched and not
        // a remote kept from an earlier attempt.
        if (auto cleared = rc_clear_fscache(*client); !cleared) return cleared.error();

        auto probe = probe_remote(*client, connection);
        if (auto* failure = std::get_if<ProbeFailure>(&probe)) {
            // A ProbeFailure leaves the daemon or its job in doubt, so the process is given up and
            // configure goes on to a restart.
            retire_rclone_after_probe_failure(*state_, owner_, instance, failure->error);
            return ConfigFailure::ProcessRetiredAfterProbe;
        }
        switch (std::get<ProbeEnd>(probe)) {
        case ProbeEnd::Stopped: return ConfigFailure::Disabled;
        // Here and for Failed the job is accounted for, so the process stays and configure tries
        // again after a delay.
        case ProbeEnd::TimedOut: return Error("rclone remote probe timed out");
        case ProbeEnd::Failed: return Error("rclone remote probe failed");
        case ProbeEnd::Succeeded: break;
        }
        // The probe took time as well, so the instance is checked once more before the remote is
        // reported ready.
        if (auto failure = retired_during_configuration(instance)) return *failure;
        log::info("[rclone] remote ready");
        return connection;
    }

    enum class ProbeEnd { Stopped, TimedOut, Failed, Succeeded };
    struct ProbeFailure {
        Error error;
    };

    std::variant<ProbeEnd, ProbeFailure> probe_remote(const RcClient& client, const RcloneConnection& connection) {
        wire::JsonValue body{{"fs", state_->environment().remote_config(connection, credentials_.access_token.view(), "")},
                             {"remote", ""},
                             {"_async", true}};
        // With _async the daemon answers with a job id instead of holding the call until the end,
        // so the wait below can stop at the deadline or on shutdown.
        auto started = rc_start_async_job(client, RcEndpoint::OperationsStat, body, shutdown_);
        if (!started) return ProbeFailure{std::move(started).error()};
        if (!*started) return ProbeEnd::Stopped;
        const AsyncJob job = **started;
        const auto deadline = Clock::now() + timings_.probe_timeout;
        std::optional<ProbeEnd> end;
        for (;;) {
            if (shutdown_received()) {
                end = ProbeEnd::Stopped;
                break;
            }
            if (Clock::now() >= deadline) {
                end = ProbeEnd::TimedOut;
                break;
            }
            // The work holds its own copies of the client and the job id, so it does not lean on
            // this frame if the shutdown wins the race.
            auto status = race_work<Result<JobStatus>>(client.requests(), [client, id = job.jobid] { return rc_job_status(client, id); },
                                                       &shutdown_);
            if (!status) {
                end = ProbeEnd::Stopped;
                break;
            }
            if (!*status) return finish_probe(client, job, ProbeFailure{std::move(*status).error()});
            // Job ids count within one daemon run. A different execute_id means that the answer is
            // about another process's job with the same number.
            if ((*status)->execute_id != job.execute_id)
                return finish_probe(client, job, ProbeFailure{Error("rclone async job belongs to a different process instance")});
            // A finished job needs no stop, hence the false; only the cache is still cleared.
            if ((*status)->finished) return finish_probe(client, job, (*status)->success ? ProbeEnd::Succeeded : ProbeEnd::Failed, false);
            // The last pause ends at the deadline instead of running past it: with 40 ms left and
            // a poll interval of 250 ms it waits 40 ms. A negative remainder becomes 0.
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!pause(std::clamp(remaining, std::chrono::milliseconds(0), timings_.probe_poll))) {
                end = ProbeEnd::Stopped;
                break;
            }
        }
        return finish_probe(client, job, *end);
    }

    // Stops the job when it has not ended, then clears the cache again.
    std::variant<ProbeEnd, ProbeFailure> finish_probe(const RcClient& client, const AsyncJob& job,
                                                      std::variant<ProbeEnd, ProbeFailure> result, bool stop = true) {
        if (stop) {
            const auto deadline = Clock::now() + timings_.stop_deadline;
            // No cancellation is passed, so the job is stopped during a shutdown too, bounded by
            // the deadline alone.
            auto stopped = race_work<Result<>>(client.requests(), [client, job, deadline] { return stop_rc_job(client, job, deadline); },
                                               nullptr, deadline);
            // A job that did not stop replaces whatever the probe gave. A TimedOut probe whose job
            // stops properly stays TimedOut and keeps the process; if the stop fails, it becomes a
            // ProbeFailure and costs the process.
            if (!stopped) result = ProbeFailure{Error("rclone remote job did not finish after stop")};
            else if (!*stopped && !std::holds_alternative<ProbeFailure>(result)) result = ProbeFailure{std::move(*stopped).error()};
        }
        auto cleared = rc_clear_fscache(client);
        // An earlier ProbeFailure is kept, since it is closer to the cause than a failed cache
        // clear that follows it.
        if (!cleared && !std::holds_alternative<ProbeFailure>(result)) return ProbeFailure{std::move(cleared).error()};
        return result;
    }

    // ---- main loop ----

    // One step per turn, in this order: the inventory first (the roots to run follow from it), then
    // the cache of retired contexts (their remotes must not serve another cycle), then one root's
    // cycle, else a wait. A failure is retried on a later turn or ends the scheduler.
    void main_loop(const RcloneConnection& connection) {
        // Subscribed before the first inventory is read, so a change made during that read still
        // leaves a notification for the next turn.
        events_ = services_.subscribe_changes();
        bool inventory_dirty = true;
        bool retirement_pending = false;
        for (;;) {
            if (stopping()) return;
            // Notifications that piled up are one refresh: each only says "something changed".
            while (events_ && events_->try_take()) inventory_dirty = true;
            if (inventory_dirty) {
                auto refreshed = refresh_inventory();
                if (!refreshed) {
                    log::warn("[rclone] context inventory unavailable: {}", refreshed.error());
                    // inventory_dirty stays set, so the inventory is read again after the retry
                    // delay, or sooner if a notification comes.
                    if (!wait_for_wake(Clock::now() + timings_.inventory_retry, inventory_dirty)) return;
                    continue;
                }
                inventory_dirty = false;
                // Kept as a flag, not acted on at once, because clearing may need several turns
                // and a new process.
                if (*refreshed > 0) retirement_pending = true;
            }
            if (retirement_pending) {
                auto process = acquire_job_process();
                if (std::holds_alternative<Stop>(process)) return;
                if (auto* error = std::get_if<Error>(&process)) {
                    log::warn("[rclone] process restart limit reached: {}", *error);
                    return;
                }
                auto& job = std::get<JobProcess>(process);
                // A cache that cannot be cleared costs the process: a fresh one starts with none.
                if (auto cleared = rc_clear_fscache(job.client); cleared) {
                    retirement_pending = false;
                } else {
                    log::warn("[rclone] failed to clear cache after context retirement: {}", cleared.error());
                    if (auto retired = retire_job_process(job); !retired) {
                        log::error("[rclone] failed to retire process after cache clear failure: {}", retired.error());
                        return;
                    }
                    // retirement_pending is still set, so the next turn obtains another process
                    // and clears its cache before any root runs.
                    continue;
                }
            }
            if (auto selected = queue_.select_next_root(Clock::now())) {
                if (!run_job(*selected, connection)) return;
                continue;
            }
            // With no pending root there is no instant, and only a notification or the shutdown
            // ends the wait.
            if (!wait_for_wake(queue_.next_wake_instant(), inventory_dirty)) return;
        }
    }

    // Waits for the instant, a database notification (sets `dirty`) or the shutdown (false).
    bool wait_for_wake(std::optional<Clock::time_point> instant, bool& dirty) {
        for (;;) {
            if (shutdown_received()) return false;
            auto now = Clock::now();
            if (instant && now >= *instant) return true;
            // The wait on events_ does not see the shutdown signal, so it is cut into slices and
            // the signal is checked between them.
            auto slice = timings_.wake_slice;
            // The cast drops fractions of a millisecond: with 0.4 ms left it gives 0, and the
            // added 1 ms keeps the loop from spinning until the instant.
            if (instant) slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(*instant - now) +
                                                     std::chrono::milliseconds(1));
            if (events_) {
                if (events_->wait(slice)) {
                    dirty = true;
                    return true;
                }
            } else if (shutdown_.wait_until(now + slice)) {
                return false;
            }
        }
    }

    Result<std::size_t> refresh_inventory() {
        // If the query or the reading of its rows fails, the error returns from here and the queue
        // keeps its former state.
        auto inventory = TRY(types::read_context_inventory_rows(TRY(services_.context_inventory(owner_))));
        return queue_.reconcile_inventory(inventory, Clock::now());
    }

    std::variant<JobProcess, Stop, Error> acquire_job_process() {
        for (;;) {
            if (shutdown_received() || !session_current()) return Stop{};
            {
                auto guard = state_->process_lock().lock();
                auto& slot = state_->process();
                // A missing process or one of another user falls through to the restart below,
                // just like one that has exited.
                if (slot && slot->owner_user_id == owner_) {
                    auto exited = slot->child.try_wait();
                    if (!exited) {
                        log::warn("[rclone] failed to inspect process before context job: {}", exited.error());
                        auto taken = std::move(slot);
                        guard.release();
                        if (auto stopped = stop_rclone_process(std::move(taken), state_->environment().process); !stopped)
                            log::warn("[rclone] failed to retire uninspectable process: {}", stopped.error());
                    } else if (*exited) {
                        slot.reset();
                    } else {
                        // The caller gets a copy of the identity, not the process. The lock ends
                        // with this return, so the slot may change during the job, and
                        // retire_job_process compares the identity before it stops anything.
                        auto instance = rclone_instance_of(*slot);
                        auto client = RcClient::create(instance.rc_addr, instance.rc_password, requests());
                        if (!client) return std::move(client).error();
                        return JobProcess{std::move(*client), std::move(instance)};
                    }
                }
            }
            // Three restarts per scheduler: a daemon that keeps dying ends the scheduler, not a loop.
            if (job_restarts_ >= 3) return Error("rclone process restart attempts exhausted");
            // Counted over the scheduler's whole life and for cache clearing and root jobs
            // together. After three restarts, even successful ones, the next missing process ends
            // the scheduler.
            const std::uint32_t n = ++job_restarts_;
            auto restarted = restart_rclone_if_dead(*state_, owner_, credentials_);
            // Goes round again so that the new process is inspected and its client built in the
            // same way as for an existing one.
            if (restarted && *restarted) continue;
            if (restarted) return Stop{};
            if (job_restarts_ == 3) return std::move(restarted).error();
            log::warn("[rclone] process restart attempt {} failed: {}", n, restarted.error());
            if (!pause(n == 1 ? seconds(1) : seconds(3))) return Stop{};
        }
    }

    Result<> retire_job_process(const JobProcess& job) {
        std::unique_ptr<RcloneProcess> taken;
        {
            auto guard = state_->process_lock().lock();
            auto& slot = state_->process();
            // The identity check keeps this from stopping a newer process that has taken the slot
            // since the job began.
            if (slot && rclone_instance_matches(*slot, owner_, job.instance)) taken = std::move(slot);
        }
        // Counts as a failure, because the end of the job's own process cannot be confirmed from
        // here.
        if (!taken) return fail("rclone process identity changed");
        if (auto stopped = stop_rclone_process(std::move(taken), state_->environment().process); !stopped)
            return fail(Error::wrap("failed to retire process after unclean async job", std::move(stopped).error()));
        return {};
    }

    // Runs the selected root's job; false when the task must end.
    bool run_job(const wire::Uuid& context_id, const RcloneConnection& connection) {
        auto registry = root_job_registry(*state_);
        // Registered before the process is sought, as that can take restarts and pauses. A
        // retirement in that time removes the job, and start_job below then refuses it.
        auto job_cancel = registry->register_job(context_id);
        if (!job_cancel) {
            // Refused because the context is retired or another job holds the slot. The loop
            // carries on with other roots.
            queue_.park_selected(Clock::now());
            return true;
        }
        auto process = acquire_job_process();
        if (std::holds_alternative<Stop>(process)) {
            registry->release_job(context_id, std::nullopt);
            queue_.record_root_outcome(context_id, RootOutcome::Stopped, Clock::now());
            return false;
        }
        if (auto* error = std::get_if<Error>(&process)) {
            // No cycle has started, so no retirement can be waiting on this job and there is no
            // message to give.
            registry->release_job(context_id, std::nullopt);
            queue_.record_root_outcome(context_id, RootOutcome::RetryLater, Clock::now());
            log::warn("[rclone] process restart limit reached: {}", *error);
            return false;
        }
        auto& job = std::get<JobProcess>(process);
        if (!registry->start_job(context_id)) {
            // The retirement that caused this has already emptied the registry's slot, so only the
            // queue's selection is left to clear.
            queue_.park_selected(Clock::now());
            return true;
        }
        queue_.mark_running(context_id);

        // The shutdown signal cancels the running cycle through the job's own cancellation; the
        // cycle is then awaited to its end, never abandoned.
        auto shutdown_watch = std::make_shared<int>(0);
        // The callback owns the registry pointer and the id. It cancels by id, so a call after the
        // job's release finds no matching running job and has no effect.
        shutdown_.on_raised([registry, context_id] { registry->cancel_running(context_id); }, shutdown_watch);
        // Holds references to locals and members, which is enough because the cycle runs to its
        // end on this thread.
        RootCycleInputs inputs{*state_, credentials_, owner_, connection, context_id, job.client, *job_cancel};
        auto cycle = run_root_sync_cycle(inputs);
        shutdown_watch.reset();

        RootOutcome outcome;
        std::optional<std::string> message;
        const auto context = context_id.to_string();
        if (cycle) {
            // A cancelled cycle also reports success, so the shutdown and the session are checked
            // before it counts as Synced. A cycle cancelled by a retirement can still count as
            // Synced; if the root is chosen again, register_job refuses it and it is parked.
            outcome = !shutdown_received() && session_current() ? RootOutcome::Synced : RootOutcome::Stopped;
        } else if (is_unclean_job(cycle.error())) {
            // The root itself is not at fault, so it is retried, but the process must go first:
            // the job may still be working inside it.
            outcome = RootOutcome::RetryLater;
            if (retire_job_process(job)) {
                log::warn("[rclone] root job lost its process; retry scheduled");
            } else {
                log::error("[rclone] root job process retirement could not be confirmed");
                // Retirement callers get this as an error, since the job's process may still be
                // touching the context's files.
                message = std::string(kRetirementUnconfirmed);
            }
        } else if (is_retryable_job(cycle.error())) {
            log::warn("[rclone] root temporarily unavailable; retry scheduled: context:{}", context);
            outcome = RootOutcome::RetryLater;
        } else {
            log::warn("[rclone] root requires attention: context:{}: {}", context, cycle.error());
            outcome = RootOutcome::RequiresAttention;
        }
        // Without a message the waiters see success, even if the cycle failed: a retirement only
        // needs the job to have ended.
        registry->release_job(context_id, message);
        queue_.record_root_outcome(context_id, outcome, Clock::now());
        // A process whose retirement is unconfirmed may still run beside a new one: stop here.
        return outcome != RootOutcome::Stopped && !message;
    }

    std::shared_ptr<RcloneState> state_;
    SchedulerServices services_;
    std::string owner_;
    SyncCredentials credentials_;
    CancelSlot shutdown_;
    SchedulerTimings timings_;
    // Declared after state_, so it is destroyed first and the lock is given back while the state
    // is still held.
    std::optional<framework::AsyncMutex::Guard> config_guard_;
    // May be null; the loop then skips notifications and waits on the shutdown signal alone.
    std::unique_ptr<DbChangeWake> events_;
    RootQueue queue_;
    std::uint32_t job_restarts_ = 0;
};

} // namespace

std::shared_ptr<RootJobRegistry> root_job_registry(RcloneState& state) {
    // The lock makes two first callers agree on one registry. The scheduler and the retirement
    // command must share it, or a retirement would not see the running job.
    auto guard = state.root_jobs_lock().lock();
    auto& registry = state.root_jobs();
    if (!registry) registry = std::make_shared<RootJobRegistry>();
    return registry;
}

void run_sync_scheduler(std::shared_ptr<RcloneState> state, SchedulerServices services, std::string owner_user_id,
                        SyncCredentials credentials, CancelSlot shutdown, SchedulerTimings timings) {
    Scheduler scheduler(std::move(state), std::move(services), std::move(owner_user_id), std::move(credentials),
                        std::move(shutdown), timings);
    // Blocks until the scheduler ends; its destruction on return then releases the configuration
    // lock and drops the subscription.
    scheduler.run();
}

} // namespace merivane::rclone::sync
