#include "plugins/db/worker/mutation_group.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/worker.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {
namespace {

constexpr const char* kHeldWriteSkipped = "the write was not run: a write held before it failed";
constexpr std::size_t kNoRequest = std::numeric_limits<std::size_t>::max();

PgPipelineOutcome skipped_outcome(std::size_t steps) {
    PgPipelineOutcome out;
    out.rows.resize(steps);
    out.error = Error(kHeldWriteSkipped);
    return out;
}

// The runner of a group whose writes the caller runs itself: it only ends the group early.
class FlushOnlyRunner final : public DbMutationGroupRunner {
public:
    explicit FlushOnlyRunner(std::function<void()> flush) : flush_(std::move(flush)) {}
    void flush() override { flush_(); }
    void run_following(const std::function<bool()>&) override {}
    void resume_at(std::size_t) override {}
    void put_off_current() override {}

private:
    std::function<void()> flush_;
};

} // namespace

DbMutationGroup::DbMutationGroup(PgConnection& conn, std::function<void()> flush)
    : conn_(conn), own_runner_(std::make_unique<FlushOnlyRunner>(std::move(flush))), runner_(*own_runner_) {
    thread_.bind();
}

Result<DbTransaction*> DbMutationGroup::transaction() {
    thread_.assert_on_owner("DbMutationGroup::transaction");
    if (!tx_) tx_ = TRY(DbTransaction::begin(conn_, PgLiteral("BEGIN"), true));
    return tx_.get();
}

void DbMutationGroup::defer(std::move_only_function<void()> step) {
    thread_.assert_on_owner("DbMutationGroup::defer");
    steps_[running_.empty() ? kNoRequest : running_.back()].push_back(std::move(step));
}

void DbMutationGroup::begin_request(std::size_t index) {
    thread_.assert_on_owner("DbMutationGroup::begin_request");
    running_.push_back(index);
    skipped_.erase(index);
    steps_.erase(index);
}

bool DbMutationGroup::commit(std::size_t end) {
    thread_.assert_on_owner("DbMutationGroup::commit");
    // Only the requests before `end` ran to their end in this group; what the others left is theirs
    // to leave again.
    auto run_steps = [&] {
        auto steps = std::exchange(steps_, {});
        for (auto& [request, list] : steps)
            if (request < end || request == kNoRequest)
                for (auto& step : list) step();
    };
    if (!held_.empty()) (void)send_held(); // every write waits for its own before it ends: none is left
    if (!tx_) {
        // Nothing was written: the steps (failure replies) go out as they are.
        run_steps();
        return true;
    }
    auto tx = std::move(tx_);
    const bool ended = committed_ || commit_refused_; // the COMMIT went with the last write
    if (poisoned_ && !ended) {
        if (auto r = tx->rollback(); !r)
            db_logger(kWorkerLogTarget)->warn("[db] failed to roll back a group of writes: {}", r.error());
        steps_.clear();
        return false;
    }
    const Result<> committed = commit_refused_ ? Result<>(std::unexpected(*commit_refused_)) : ended ? Result<>() : tx->commit();
    if (!committed) {
        db_logger(kWorkerLogTarget)->debug("[db] a group of writes did not commit, each runs alone: {}", committed.error());
        steps_.clear();
        return false;
    }
    run_steps();
    return true;
}

PgPipelineOutcome DbMutationGroup::stage(PgConnection& conn, std::vector<PgStep> steps) {
    thread_.assert_on_owner("DbMutationGroup::stage");
    auto held = std::make_shared<Held>();
    held->request = running_.empty() ? kNoRequest : running_.back();
    held->steps = conn.take_deferred();
    held->own_at = held->steps.size();
    std::move(steps.begin(), steps.end(), std::back_inserter(held->steps));
    held_.push_back(held);
    // The writes queued after this one add theirs; the first that cannot wait, or the last, sends them all.
    runner_.run_following([&] { return held->outcome.has_value(); });
    // The last write of the group: nothing is sent after its statements but the group's COMMIT.
    if (!held->outcome) (void)send_held(runner_.nothing_follows());
    return std::move(*held->outcome);
}

Result<> DbMutationGroup::before_sending() {
    thread_.assert_on_owner("DbMutationGroup::before_sending");
    if (!skipped() && !held_.empty()) (void)send_held();
    if (skipped()) return fail(kHeldWriteSkipped);
    return {};
}

std::size_t DbMutationGroup::send_range(std::vector<std::shared_ptr<Held>>& held, std::size_t from, std::size_t until,
                                        bool with_commit) {
    std::vector<PgStep> all;
    std::vector<std::size_t> starts;
    for (std::size_t i = from; i < until; ++i) {
        starts.push_back(all.size());
        all.insert(all.end(), held[i]->steps.begin(), held[i]->steps.end());
    }
    const std::size_t commit_at = all.size();
    if (with_commit) {
        PgStep commit{PgLiteral("COMMIT")};
        commit.prepared_inline = true; // as the transaction's own COMMIT
        all.push_back(std::move(commit));
    }
    auto out = conn_.pipeline_outcome(std::move(all));
    if (with_commit && out.sent) {
        if (!out.error) {
            committed_ = true;
        } else if (out.failed_step == commit_at) {
            // Every write ran; the COMMIT that ended them was refused, which ended the transaction.
            commit_refused_ = std::move(out.error);
            out.error.reset();
        }
        // A write that failed stopped the pipeline before the COMMIT: the group goes on.
        if (committed_ || commit_refused_) tx_->abandon();
    }
    out.rows.resize(starts.empty() ? 0 : starts.back() + held[until - 1]->steps.size());
    // The rows of write `i`'s own statements.
    const auto own_rows = [&](std::size_t i) {
        const std::size_t begin = starts[i - from] + held[i]->own_at;
        const std::size_t end = starts[i - from] + held[i]->steps.size();
        return std::vector<Rows>(std::make_move_iterator(out.rows.begin() + static_cast<std::ptrdiff_t>(begin)),
                                 std::make_move_iterator(out.rows.begin() + static_cast<std::ptrdiff_t>(end)));
    };
    std::size_t at = from; // the write that failed
    if (out.error && out.failed_step != PgPipelineOutcome::kBeforeSteps)
        at = from + static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), out.failed_step) - starts.begin()) - 1;
    const std::size_t ok_until = out.error ? at : until;
    if (out.error && !out.sent && at > from) {
        // Nothing reached the server: the writes before the refused one go first, alone.
        if (const std::size_t failed = send_range(held, from, at); failed < at) return failed;
    } else {
        for (std::size_t i = from; i < ok_until; ++i) {
            PgPipelineOutcome mine;
            mine.rows = own_rows(i);
            mine.sent = true;
            held[i]->outcome = std::move(mine);
        }
    }
    if (!out.error) return until;
    // The failed write's outcome, as a pipeline of its statements alone would give it.
    PgPipelineOutcome mine;
    const std::size_t own_begin = starts[at - from] + held[at]->own_at;
    mine.failed_step = out.failed_step != PgPipelineOutcome::kBeforeSteps && out.failed_step >= own_begin
                           ? out.failed_step - own_begin
                           : PgPipelineOutcome::kBeforeSteps;
    mine.rows = own_rows(at);
    mine.error = std::move(out.error);
    mine.sent = out.sent;
    held[at]->outcome = std::move(mine);
    return at;
}

Result<> DbMutationGroup::send_held(bool with_commit) {
    auto held = std::exchange(held_, {});
    if (held.empty()) return {};
    // The statements the request now running queued go after what is held.
    auto queued = conn_.take_deferred();
    // The COMMIT goes with the held statements only when nothing else waits to be sent before it.
    with_commit = with_commit && queued.empty() && !poisoned_ && tx_ != nullptr && tx_->is_open();
    const std::size_t failed = send_range(held, 0, held.size(), with_commit);
    if (failed == held.size()) {
        for (auto& step : queued) conn_.defer(std::move(step));
        return {};
    }
    // The server skipped whatever followed the failed write: those writes, and the one now running,
    // are dropped and run again once the failed one is dealt with.
    for (auto& h : held)
        if (!h->outcome) h->outcome = skipped_outcome(h->steps.size() - h->own_at);
    const std::size_t after = held[failed]->request;
    for (std::size_t request : running_)
        if (after != kNoRequest && request > after) skipped_.insert(request);
    if (after != kNoRequest) runner_.resume_at(after + 1);
    return fail(kHeldWriteSkipped);
}

namespace {

// Runs a stretch of queued mutation requests as groups, in queue order. A write held in a group
// runs the requests after it from inside its own run (`run_following`), so they add their
// statements to its pipeline; a request to run again lowers `next_`.
class MutationGroupRunner final : public DbMutationGroupRunner {
public:
    MutationGroupRunner(DbWorkerSession& session, std::vector<DbWorkerRequest>& requests)
        : session_(session), requests_(requests) {}

    void run_all() {
        while (next_ < requests_.size()) {
            put_off_ = false;
            run_one(next_++);
        }
        close_group(requests_.size());
    }

    void flush() override { close_group(current_); }
    void run_following(const std::function<bool()>& done) override {
        while (!put_off_ && next_ < requests_.size() && !done()) run_one(next_++);
    }
    void resume_at(std::size_t index) override { next_ = std::min(next_, index); }
    bool nothing_follows() const override { return !put_off_ && next_ >= requests_.size(); }
    void put_off_current() override {
        put_off_ = true;
        next_ = std::min(next_, current_);
    }

private:
    void run_one(std::size_t index) {
        if (!group_ && session_.is_open()) {
            first_ = index;
            group_ = std::make_unique<DbMutationGroup>(session_.connection(), *this);
            session_.set_mutation_group(group_.get());
        }
        DbMutationGroup* group = group_.get();
        const std::size_t outer = current_;
        current_ = index;
        if (group != nullptr) group->begin_request(index);
        requests_[index].run(&session_);
        if (group != nullptr) group->end_request();
        current_ = outer;
    }

    void close_group(std::size_t end) {
        if (!group_) return;
        // A group ended by its own `flush` is still on the stack: it is released after the run.
        auto& closing = ended_.emplace_back(std::move(group_));
        session_.set_mutation_group(nullptr);
        if (!closing->commit(end)) {
            // Nothing of the group was kept and nobody was answered: each runs again, alone.
            for (std::size_t i = first_; i < end; ++i) requests_[i].run(&session_);
        }
    }

    DbWorkerSession& session_;
    std::vector<DbWorkerRequest>& requests_;
    std::unique_ptr<DbMutationGroup> group_;
    std::vector<std::unique_ptr<DbMutationGroup>> ended_;
    std::size_t first_ = 0;   // the first request of the open group
    std::size_t next_ = 0;    // the next request to run
    std::size_t current_ = 0; // the request now running
    bool put_off_ = false;
};

} // namespace

void db_worker_run_mutation_group(DbWorkerSession& session, std::vector<DbWorkerRequest>& requests) {
    MutationGroupRunner runner(session, requests);
    runner.run_all();
}

} // namespace merivane::db
