// The file search and the copy engine beside the system tools that do the same work:
//   search walk and name hits over 100,000 files   vs  find <root> -iname '*q*'
//   the full search (walk, contents, index)         vs  grep -rilF q <root>, in turn, with medians
//   and the ratio as counters, and the CPU time of both sides (the search's builder threads
//   included); the search has no form without its index build, so the walk alone stands beside it
//   the full search                                 vs  the same done bare: the same walk and
//   scan, and one Xapian index of the same documents (every file, then every folder) built once
//   on one thread, committed every 500 documents, then searched; in turn, wall and CPU medians
//   a copy of 10,000 files (1 GiB), flushed         vs  cp -r, then sync -f, and vs the same
//   files copied bare into a staging tree, each flushed in turn, then renamed; the three in turn,
//   the first side alternating, with medians and ratios as counters
// Trees live under MERIVANE_BENCH_DIR (default /tmp) and are removed at exit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <xapian.h>

#include "plugins/files/copy_job/worker.hpp"
#include "plugins/files/search/search.hpp"

extern char** environ;

namespace merivane::files {
namespace {

std::string bench_base() {
    auto* dir = std::getenv("MERIVANE_BENCH_DIR");
    return dir ? dir : "/tmp";
}

// Runs a program (no shell) with its output discarded; returns its exit status.
int run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

class Tree {
public:
    Tree(std::string name) : root_(bench_base() + "/merivane-bench-" + name + "-" + std::to_string(::getpid())) {}
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// 100,000 small text files in 1,000 folders of 100; one name in 100 and one text in 50 hold "q".
const Tree& search_tree() {
    static Tree tree = [] {
        Tree t("search");
        std::mt19937 rng(7);
        for (int d = 0; d < 1000; ++d) {
            auto dir = t.root() + "/d" + std::to_string(d / 100) + "/s" + std::to_string(d);
            std::filesystem::create_directories(dir);
            for (int f = 0; f < 100; ++f) {
                bool q_name = rng() % 100 == 0;
                auto path = dir + "/" + (q_name ? "aq" : "ab") + std::to_string(f) + ".txt";
                std::ofstream out(path);
                out << "lorem ipsum dolor sit amet " << (rng() % 50 == 0 ? "q " : "") << f << "\n";
            }
        }
        return t;
    }();
    return tree;
}

FileSearchRequest request(const std::string& root, std::string query) {
    return {root, std::move(query), true, true, std::nullopt, [](const types::SearchEventData&) {}, root, {},
            std::make_shared<std::atomic<bool>>(false)};
}

void BM_SearchWalkNameHits(benchmark::State& state) {
    const auto& tree = search_tree();
    SearchState searches;
    for (auto _ : state) {
        auto counts = file_search_walk(request(tree.root(), "q"), searches);
        benchmark::DoNotOptimize(counts);
        if (!counts || counts->files != 100000) state.SkipWithError("walk did not see every file");
    }
}
BENCHMARK(BM_SearchWalkNameHits)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindIname(benchmark::State& state) {
    const auto& tree = search_tree();
    for (auto _ : state) run_tool({"find", tree.root(), "-iname", "*q*"});
}
BENCHMARK(BM_FindIname)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullSearch(benchmark::State& state) {
    const auto& tree = search_tree();
    SearchState searches;
    for (auto _ : state) {
        auto done = file_search_worker(request(tree.root(), "q"), searches);
        if (!done) state.SkipWithError(done.error().render().c_str());
    }
}
BENCHMARK(BM_FullSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GrepRecursive(benchmark::State& state) {
    const auto& tree = search_tree();
    for (auto _ : state) run_tool({"grep", "-rilF", "q", tree.root()});
}
BENCHMARK(BM_GrepRecursive)->Unit(benchmark::kMillisecond)->Iterations(1);

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double cpu_ms(const struct rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The CPU time of this process (all its threads) and of its ended children, in milliseconds.
double process_cpu_ms(int who) {
    struct rusage u {};
    ::getrusage(who, &u);
    return cpu_ms(u);
}

// The claim: the full search and grep in turn over the same tree, each timed on the wall clock
// and by the CPU time it took (the search's builder threads included).
void BM_FullSearchBesideGrep(benchmark::State& state) {
    const auto& tree = search_tree();
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours, grep, ours_cpu, grep_cpu;
    SearchState searches;
    for (auto _ : state) {
        const double c0 = process_cpu_ms(RUSAGE_SELF), g0 = process_cpu_ms(RUSAGE_CHILDREN);
        auto t0 = Clock::now();
        auto done = file_search_worker(request(tree.root(), "q"), searches);
        auto t1 = Clock::now();
        const double c1 = process_cpu_ms(RUSAGE_SELF);
        run_tool({"grep", "-rilF", "q", tree.root()});
        auto t2 = Clock::now();
        if (!done) state.SkipWithError(done.error().render().c_str());
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        grep.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        ours_cpu.push_back(c1 - c0);
        grep_cpu.push_back(process_cpu_ms(RUSAGE_CHILDREN) - g0);
    }
    state.counters["search_ms"] = median_of(ours);
    state.counters["grep_ms"] = median_of(grep);
    state.counters["ratio"] = median_of(ours) / median_of(grep);
    state.counters["search_cpu_ms"] = median_of(ours_cpu);
    state.counters["grep_cpu_ms"] = median_of(grep_cpu);
}
BENCHMARK(BM_FullSearchBesideGrep)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The search's work done bare on one thread: the walk (name hits), every file read once and
// scanned for the query, one index of every file's and then every folder's document, and one
// search of it. Returns the hits found, or -1 when the index could not be built.
long bare_search(const std::string& root, const std::string& query, const std::string& index_dir) {
    auto lower = [](std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string q = lower(query);
    long hits = 0;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> folders; // path, listing
    std::vector<std::pair<std::string, std::size_t>> stack{{root, SIZE_MAX}};
    while (!stack.empty()) {
        auto [dir_path, folder] = stack.back();
        stack.pop_back();
        DIR* dir = ::opendir(dir_path.c_str());
        if (!dir) continue;
        std::string listing;
        while (auto* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            listing.append(name).push_back(' ');
            if (lower(name).find(q) != std::string::npos) ++hits;
            auto path = dir_path + "/" + name;
            if (e->d_type == DT_DIR) {
                folders.push_back({path, {}});
                stack.push_back({path, folders.size() - 1});
            } else {
                files.push_back(std::move(path));
            }
        }
        ::closedir(dir);
        if (folder != SIZE_MAX) folders[folder].second = std::move(listing);
    }
    try {
        Xapian::WritableDatabase db(index_dir, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC | Xapian::DB_DANGEROUS);
        Xapian::TermGenerator terms;
        std::size_t pending = 0;
        auto add = [&](const std::string& path, const std::string& name, const std::string& contents) {
            Xapian::Document doc;
            terms.set_document(doc);
            terms.index_text(contents, 1, "XC");
            terms.increase_termpos();
            terms.index_text(name, 3, "XF");
            terms.increase_termpos();
            terms.index_text(path, 2, "XP");
            doc.add_value(0, path);
            doc.add_value(1, name);
            db.add_document(doc);
            if (++pending % 500 == 0) db.commit();
        };
        std::string text;
        for (const auto& path : files) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            text.clear();
            char buffer[8192];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            if (lower(text).find(q) != std::string::npos) ++hits;
            add(path, path.substr(path.rfind('/') + 1), text);
        }
        for (const auto& [path, listing] : folders) add(path, path.substr(path.rfind('/') + 1), listing);
        db.commit();
        db.close();
        Xapian::Database reader(index_dir);
        Xapian::QueryParser parser;
        parser.set_database(reader);
        for (const char* prefix : {"XC", "XF", "XP"}) parser.add_prefix("", prefix);
        parser.set_default_op(Xapian::Query::OP_OR);
        Xapian::Enquire enquire(reader);
        enquire.set_query(parser.parse_query(query));
        auto found = enquire.get_mset(0, 1000);
        for (auto it = found.begin(); it != found.end(); ++it)
            if (lower(it.get_document().get_value(1)).find(q) != std::string::npos) ++hits;
    } catch (const Xapian::Error&) {
        return -1;
    }
    return hits;
}

// The claim beside the search's own floor: the full search and the bare search in turn.
void BM_FullSearchBesideBareIndex(benchmark::State& state) {
    const auto& tree = search_tree();
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours, bare, ours_cpu, bare_cpu;
    SearchState searches;
    const Tree index("bare-index");
    bool flip = false;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool program = (side == 0) != flip;
            const double c0 = process_cpu_ms(RUSAGE_SELF);
            const auto t0 = Clock::now();
            bool ok = program ? file_search_worker(request(tree.root(), "q"), searches).has_value()
                              : bare_search(tree.root(), "q", index.root()) > 0;
            (program ? ours : bare).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            (program ? ours_cpu : bare_cpu).push_back(process_cpu_ms(RUSAGE_SELF) - c0);
            if (!ok) state.SkipWithError(program ? "the search failed" : "the bare search failed");
        }
        flip = !flip;
    }
    state.counters["search_ms"] = median_of(ours);
    state.counters["bare_ms"] = median_of(bare);
    state.counters["ratio"] = median_of(ours) / median_of(bare);
    state.counters["search_cpu_ms"] = median_of(ours_cpu);
    state.counters["bare_cpu_ms"] = median_of(bare_cpu);
    state.counters["ratio_cpu"] = median_of(ours_cpu) / median_of(bare_cpu);
}
BENCHMARK(BM_FullSearchBesideBareIndex)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// 10,000 files of 100 KiB (about 1 GiB) in 100 folders.
const Tree& copy_source() {
    static Tree tree = [] {
        Tree t("copy-src");
        std::string block(100 * 1024, 'x');
        for (int i = 0; i < 10000; ++i) {
            auto dir = t.root() + "/d" + std::to_string(i / 100);
            if (i % 100 == 0) std::filesystem::create_directories(dir);
            std::ofstream(dir + "/f" + std::to_string(i), std::ios::binary) << block;
        }
        run_tool({"sync", "-f", t.root()});
        return t;
    }();
    return tree;
}

void BM_CopyJobTenThousandFiles(benchmark::State& state) {
    const auto& src = copy_source();
    Tree dst("copy-dst");
    std::filesystem::create_directories(dst.root());
    int n = 0;
    const auto ops = make_system_file_ops();
    for (auto _ : state) {
        CopyJobControl control;
        control.transition(CopyPhase::Queued, CopyPhase::Running);
        types::CopyJobStatus last{};
        auto target = dst.root() + "/out" + std::to_string(n++);
        copy_job_run(*ops, "bench", {src.root(), target, false}, control,
                     [&](const types::CopyJobUpdate& u) { last = u.status; });
        if (last != types::CopyJobStatus::Completed) state.SkipWithError("copy did not complete");
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10000 * 100 * 1024);
}
BENCHMARK(BM_CopyJobTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CpRecursiveThenSync(benchmark::State& state) {
    const auto& src = copy_source();
    Tree dst("cp-dst");
    std::filesystem::create_directories(dst.root());
    int n = 0;
    for (auto _ : state) {
        auto target = dst.root() + "/out" + std::to_string(n++);
        run_tool({"cp", "-r", src.root(), target});
        run_tool({"sync", "-f", target});
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10000 * 100 * 1024);
}
BENCHMARK(BM_CpRecursiveThenSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The floor the job's rule sets, done bare: the tree copied into a staging name (copy_file_range,
// file by file), each file's data flushed in turn, then the folders, then renamed into place.
bool bare_flushed_copy(const std::string& from, const std::string& to) {
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> stack{{from, to}};
    while (!stack.empty()) {
        auto [src, dst] = stack.back();
        stack.pop_back();
        if (::mkdir(dst.c_str(), 0777) != 0) return false;
        folders.push_back(dst);
        DIR* dir = ::opendir(src.c_str());
        if (!dir) return false;
        while (auto* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (e->d_type == DT_DIR) {
                stack.push_back({src + "/" + name, dst + "/" + name});
                continue;
            }
            int in = ::open((src + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            int out = ::open((dst + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            bool ok = in >= 0 && out >= 0;
            while (ok) {
                auto n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
                if (n == 0) break;
                ok = n > 0;
            }
            ok = ok && ::fdatasync(out) == 0;
            if (in >= 0) ::close(in);
            if (out >= 0) ::close(out);
            if (!ok) {
                ::closedir(dir);
                return false;
            }
        }
        ::closedir(dir);
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) return false;
        ::close(fd);
    }
    return true;
}

// The claim: the copy job, `cp -r` + `sync -f`, and the bare flushed copy into a staging name
// renamed into place, in turn over the same source, the side that goes first rotating.
void BM_CopyJobBesideCpAndBareCopy(benchmark::State& state) {
    const auto& src = copy_source();
    Tree dst("copy-turns");
    std::filesystem::create_directories(dst.root());
    using Clock = std::chrono::steady_clock;
    const auto ops = make_system_file_ops();
    std::vector<double> job_ms, cp_ms, bare_ms;
    int round = 0;
    auto job = [&](const std::string& target) {
        CopyJobControl control;
        control.transition(CopyPhase::Queued, CopyPhase::Running);
        types::CopyJobStatus last{};
        copy_job_run(*ops, "bench", {src.root(), target, false}, control, [&](const types::CopyJobUpdate& u) { last = u.status; });
        return last == types::CopyJobStatus::Completed;
    };
    auto cp = [&](const std::string& target) {
        return run_tool({"cp", "-r", src.root(), target}) == 0 && run_tool({"sync", "-f", target}) == 0;
    };
    auto bare = [&](const std::string& target) {
        const auto staging = dst.root() + "/.staging-" + std::to_string(round);
        return bare_flushed_copy(src.root(), staging) && ::rename(staging.c_str(), target.c_str()) == 0;
    };
    for (auto _ : state) {
        std::vector<std::pair<std::function<bool(const std::string&)>, std::vector<double>*>> sides{
            {job, &job_ms}, {cp, &cp_ms}, {bare, &bare_ms}};
        std::rotate(sides.begin(), sides.begin() + round % 3, sides.end());
        for (auto& [side, times] : sides) {
            const auto target = dst.root() + "/out" + std::to_string(round) + "-" + std::to_string(times == &job_ms ? 0 : times == &cp_ms ? 1 : 2);
            run_tool({"sync"});
            const auto t0 = Clock::now();
            const bool ok = side(target);
            times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!ok) state.SkipWithError("a copy did not complete");
            std::filesystem::remove_all(target);
        }
        ++round;
    }
    state.counters["job_ms"] = median_of(job_ms);
    state.counters["cp_sync_ms"] = median_of(cp_ms);
    state.counters["bare_ms"] = median_of(bare_ms);
    state.counters["ratio_cp"] = median_of(job_ms) / median_of(cp_ms);
    state.counters["ratio_bare"] = median_of(job_ms) / median_of(bare_ms);
}
BENCHMARK(BM_CopyJobBesideCpAndBareCopy)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

} // namespace
} // namespace merivane::files
