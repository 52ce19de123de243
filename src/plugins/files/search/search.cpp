#include "plugins/files/search/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <set>

#include <xapian.h>

#include "plugins/files/file_metadata/type_name_cache.hpp"
#include "support/files/path_components.hpp"
#include "plugins/files/search/glob.hpp"
#include "plugins/files/search/index_dirs.hpp"
#include "plugins/files/search/snippets.hpp"
#include "plugins/files/text_case.hpp"
#include "support/env.hpp"
#include "support/log.hpp"

namespace merivane::files {
namespace {

using types::SearchEventData;

constexpr std::uint64_t kScanLimit = 2 * 1024 * 1024;
constexpr std::uint64_t kIndexLimit = 50 * 1024 * 1024;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kBatch = 5000;
constexpr std::size_t kCommitEvery = 500;
constexpr unsigned kMaxHits = 1000;
constexpr std::uint64_t kDefaultHeap = 10'000'000;

// Term prefixes of the three fields; their within-document frequency increments are the boosts.
constexpr const char* kPathPrefix = "XP";
constexpr const char* kNamePrefix = "XF";
constexpr const char* kContentsPrefix = "XC";
constexpr Xapian::valueno kPathSlot = 0;
constexpr Xapian::valueno kNameSlot = 1;

Error cancelled() { return Error(std::string(kCancelledMessage)); }

struct WalkLists {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    // What the walk listed in each folder of `folders` (same position): its valid names, each
    // followed by a space, in listing order; none for a folder the walk did not open.
    std::vector<std::optional<std::string>> folder_names;
};

// Opens a regular file for reading; anything else (a FIFO, a device) is refused before a read.
int open_regular(const std::string& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool read_all(int fd, std::string& out, std::size_t limit) {
    out.clear();
    char buffer[8192];
    while (out.size() <= limit) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The text of one file as the content scan read it, for the index to take over.
struct ScannedText {
    bool read = false;  // the whole file was read
    bool valid = false; // and is UTF-8 within the scan's limit
    const std::string* text = nullptr;  // set when the index takes it as one document
    const std::string* whole = nullptr; // set when the index cuts it into documents
};

// The folder document's fields as text.
struct SearchFolderSource {
    std::string path;
    std::string name;
    std::string contents;
};

// What the calling thread waits on while the batches are built.
struct SearchBuildProgress {
    std::mutex mutex;
    std::condition_variable changed;
};

// One batch as its builder thread leaves it. `hits` and `scanned` are guarded by the progress
// mutex; the rest is read once the builders have ended.
struct SearchBatchJob {
    std::vector<SearchEventData> hits; // content hits not yet reported
    bool scanned = false;              // every file of the batch was scanned (or the run stopped)
    std::vector<std::string> reported; // the paths of its content hits
    std::shared_ptr<IndexDir> dir;     // the built index, none when it could not be built
    std::optional<std::string> failure;

    void hand_over(SearchEventData event, SearchBuildProgress& progress) {
        std::lock_guard lock(progress.mutex);
        hits.push_back(std::move(event));
        progress.changed.notify_all();
    }
    void finish_scan(SearchBuildProgress& progress) {
        std::lock_guard lock(progress.mutex);
        scanned = true;
        progress.changed.notify_all();
    }
};

// A writer for a throwaway index in `dir`, read only once it is closed: nothing is gained by
// waiting for the disk at each commit, nor by keeping the last revision while a commit writes.
Xapian::WritableDatabase search_writer_at(const IndexDir& dir) {
    return Xapian::WritableDatabase(dir.path(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC | Xapian::DB_DANGEROUS);
}

// Threads that build batch indexes side by side: a few, since each holds a writer's budget.
std::size_t search_build_thread_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 4);
}

class SearchRun {
public:
    SearchRun(const FileSearchRequest& r, SearchState& state)
        : r_(r), state_(state), lower_query_(lower_utf8(r.query)) {}

    Result<WalkCounts> walk_only() {
        if (cancel_set()) return fail(cancelled());
        TRY(usable_root());
        auto exclusions = compile_exclusions();
        auto lists = walk(exclusions.get(), false);
        if (cancel_set()) return fail(cancelled());
        return WalkCounts{lists.files.size(), lists.folders.size()};
    }

    // Each file is opened and read once: the content scan and the batch index it belongs to take
    // the same text. The batches are built side by side on a few threads of the run's own, each
    // thread taking the next batch in order; the calling thread reports each batch's content hits
    // in file order as they come, batch after batch, so every content hit is reported before the
    // first index hit, in the order of a single thread. The batch indexes are searched in order
    // once all are built.
    Result<> run() {
        if (cancel_set()) return fail(cancelled());
        TRY(usable_root());
        auto exclusions = compile_exclusions();
        auto lists = walk(exclusions.get(), r_.index_directories);
        if (cancel_set()) return fail(cancelled());
        if (lists.files.empty()) {
            state_.index_dirs.remove(r_.root_path);
            return {};
        }
        if (r_.index_directories) folder_sources_ = folder_sources(lists);
        files_ = &lists.files;
        const std::size_t count = (lists.files.size() + kBatch - 1) / kBatch;
        jobs_.clear();
        for (std::size_t i = 0; i < count; ++i) jobs_.push_back(std::make_unique<SearchBatchJob>());
        next_job_ = 0;
        {
            std::vector<std::jthread> builders;
            const std::size_t threads = std::min(count, search_build_thread_count());
            try {
                for (std::size_t t = 0; t < threads; ++t) builders.emplace_back([this] { build_batches(); });
            } catch (const std::system_error&) {
                // The builders that started do the work; without any, this thread does it.
                if (builders.empty()) build_batches();
            }
            report_content_hits();
        } // the builders end once the batches are built or the cancel flag is set
        if (cancel_set()) return fail(cancelled());
        for (auto& job : jobs_) {
            if (job->failure) return fail(*job->failure);
            reported_.insert(job->reported.begin(), job->reported.end());
        }
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (cancel_set()) return fail(cancelled());
            auto dir = std::move(jobs_[i]->dir);
            if (!dir) continue; // a batch that cannot be built is skipped
            auto searched = search_index(dir->path());
            if (!searched) {
                log::error("search_index() failed on batch {}: {}", i, searched.error());
                return searched;
            }
        }
        return {};
    }

private:
    // A root holding a NUL byte would be walked cut short at it: refused before the walk.
    Result<> usable_root() const {
        if (has_nul_byte(r_.root)) return fail(std::string(kNulRootMessage));
        return {};
    }

    bool cancel_set() const { return r_.cancel && r_.cancel->load(std::memory_order_relaxed); }

    void emit(SearchEventData event) const {
        if (r_.on_event) r_.on_event(event);
    }

    std::unique_ptr<GlobSet> compile_exclusions() const {
        std::vector<std::string> globs;
        for (auto pattern : r_.patterns) {
            if (pattern.empty()) continue;
            for (auto& c : pattern)
                if (c == '\\') c = '/';
            if (pattern.find("/Library") != std::string::npos || pattern.find("Library/") != std::string::npos)
                continue;
            globs.push_back(std::move(pattern));
        }
        if (globs.empty()) return nullptr;
        return GlobSet::compile(globs);
    }

    void report_name(const std::string& path, std::string_view name, bool is_file, bool is_link) const {
        if (!valid_utf8(name) || lower_utf8(name).find(lower_query_) == std::string::npos) return;
        auto text = lossy_utf8(path);
        types::SearchNameMatch match{text, std::nullopt, r_.root_path, r_.query};
        if (is_file || is_link) match.system_type = state_.type_names->lookup(text);
        emit(is_file ? SearchEventData(std::in_place_index<SearchEventData::Filename>, std::move(match))
                     : SearchEventData(std::in_place_index<SearchEventData::Dirname>, std::move(match)));
    }

    // Depth first, a folder before its contents, each folder in listing order; links are not
    // entered (a root that is a link is). With `keep_names`, what each listed folder holds is kept
    // for its index document.
    WalkLists walk(const GlobSet* exclusions, bool keep_names) {
        WalkLists lists;
        std::uint64_t max_depth = r_.max_depth ? std::max<std::uint64_t>(*r_.max_depth, 1) : UINT64_MAX;
        struct Level {
            DIR* dir;
            std::string path;
            std::uint64_t depth; // of the entries listed here
            std::ptrdiff_t folder; // its place in lists.folders, -1 for none
            std::string names;
        };
        std::vector<Level> stack;
        auto open_level = [&](const std::string& path, std::uint64_t depth, std::ptrdiff_t folder) {
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return;
            if (DIR* d = ::fdopendir(fd))
                stack.push_back({d, path, depth, keep_names ? folder : -1, {}});
            else
                ::close(fd);
        };
        open_level(r_.root, 1, -1);
        while (!stack.empty()) {
            auto& level = stack.back();
            auto* entry = ::readdir(level.dir);
            if (!entry) {
                if (level.folder >= 0) lists.folder_names[static_cast<std::size_t>(level.folder)] = std::move(level.names);
                ::closedir(level.dir);
                stack.pop_back();
                continue;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (level.folder >= 0 && valid_utf8(name)) level.names.append(name).push_back(' ');
            auto path = join_path(level.path, name);
            auto depth = level.depth;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            bool is_dir = type == DT_DIR;
            bool is_link = type == DT_LNK;
            bool excluded = exclusions && exclusions->matches(lossy_utf8(path));
            std::ptrdiff_t folder = -1;
            if (!excluded) {
                if (cancel_set()) break;
                bool is_file = !is_dir && !is_link;
                report_name(path, name, is_file, is_link);
                if (!is_file) {
                    folder = static_cast<std::ptrdiff_t>(lists.folders.size());
                    lists.folder_names.emplace_back();
                }
                (is_file ? lists.files : lists.folders).push_back(path);
            }
            if (is_dir && depth < max_depth) open_level(path, depth + 1, folder); // invalidates `level`
        }
        for (auto& level : stack) ::closedir(level.dir);
        return lists;
    }

    // The content hit of one file's text, as the scan reports it, handed to the batch's job.
    void scan_text(const std::string& path, const std::string& text, SearchBatchJob& job) {
        if (lower_query_.empty() || text.empty()) return;
        auto lower = lower_utf8(text);
        if (lower.find(lower_query_) == std::string::npos) return;
        auto snippets = find_snippets(text, lower, lower_query_);
        if (snippets.empty()) return;
        auto path_text = lossy_utf8(path);
        job.reported.push_back(path_text);
        job.hand_over(SearchEventData(std::in_place_index<SearchEventData::Content>,
                                      types::SearchContentMatch{path_text, state_.type_names->lookup(path_text),
                                                                std::move(snippets), r_.root_path, r_.query}),
                      progress_);
    }

    // The calling thread's part while the batches are built: each batch's content hits in order.
    void report_content_hits() {
        for (auto& job : jobs_) {
            for (;;) {
                std::vector<SearchEventData> ready;
                bool scanned = false;
                {
                    std::unique_lock lock(progress_.mutex);
                    progress_.changed.wait(lock, [&] { return !job->hits.empty() || job->scanned || cancel_set(); });
                    ready.swap(job->hits);
                    scanned = job->scanned;
                }
                for (auto& event : ready) emit(std::move(event));
                if (scanned && ready.empty()) break;
                if (cancel_set()) return;
            }
        }
    }

    // A builder thread: takes the next batch until none is left or the cancel flag is set.
    void build_batches() {
        Xapian::TermGenerator terms;
        std::string text;
        for (;;) {
            std::size_t index = 0;
            std::shared_ptr<IndexDir> dir;
            {
                // Taken and registered in order: the registry ends with the last batch's folder.
                std::lock_guard lock(progress_.mutex);
                if (next_job_ >= jobs_.size() || cancel_set()) break;
                index = next_job_++;
                dir = IndexDir::create();
                if (dir) state_.index_dirs.register_dir(r_.root_path, dir);
            }
            auto& job = *jobs_[index];
            try {
                BatchBuild batch(*this, std::move(dir), terms);
                const std::size_t end = std::min((index + 1) * kBatch, files_->size());
                for (std::size_t i = index * kBatch; i < end && !cancel_set(); ++i)
                    scan_and_index((*files_)[i], text, batch, job);
                job.finish_scan(progress_);
                if (cancel_set()) break;
                job.dir = batch.finish(batch.open() && r_.index_directories ? folder_index() : nullptr);
            } catch (const std::exception& e) {
                std::lock_guard lock(progress_.mutex);
                job.failure = e.what();
            }
            job.finish_scan(progress_);
        }
        // Wakes the calling thread should it wait on a batch that no builder will take now.
        std::lock_guard lock(progress_.mutex);
        progress_.changed.notify_all();
    }

    // One batch's temporary index, written as its files are read. A batch whose folder or
    // database fails is dropped whole; the content scan goes on.
    class BatchBuild {
    public:
        // With the folders' documents to follow, the files are written to a folder of their own
        // and merged with the folders' index by `finish`.
        BatchBuild(SearchRun& run, std::shared_ptr<IndexDir> dir, Xapian::TermGenerator& terms)
            : run_(run), terms_(terms), budget_(search_index_heap_budget()), dir_(std::move(dir)) {
            if (!dir_) return;
            if (run_.r_.index_directories && !(files_dir_ = IndexDir::create())) {
                drop();
                return;
            }
            try {
                db_.emplace(search_writer_at(files_dir_ ? *files_dir_ : *dir_));
            } catch (const Xapian::Error&) {
                drop();
            }
        }

        bool open() const { return db_.has_value(); }

        void add_file(const std::string& path, int fd, const struct stat& st, const ScannedText& scanned) {
            if (!db_ || static_cast<std::uint64_t>(st.st_size) > kIndexLimit) return;
            try {
                auto path_text = lossy_utf8(path);
                auto name = file_name_of(path);
                if (!valid_utf8(name)) name.clear();
                if (static_cast<std::uint64_t>(st.st_size) <= kChunk) {
                    if (scanned.text) {
                        if (scanned.valid) add(path_text, name, *scanned.text);
                    } else if (::lseek(fd, 0, SEEK_SET) == 0 && read_all(fd, text_, kChunk) && valid_utf8(text_)) {
                        add(path_text, name, text_);
                    }
                    commit_if_due(false);
                } else if (scanned.whole) {
                    index_chunks(-1, path_text, name, scanned.whole);
                } else if (::lseek(fd, 0, SEEK_SET) == 0) {
                    index_chunks(fd, path_text, name, nullptr);
                }
            } catch (const Xapian::Error&) {
                drop();
            }
        }

        // Adds the folders, commits and closes; the folder of a batch that was built, else none.
        // The folders' documents follow the files' with the numbers they would have had, added
        // one by one: each batch would index the same folders again, so their index is built
        // once (`folders`) and merged in, which keeps every term's counts, positions and weight.
        std::shared_ptr<IndexDir> finish(const IndexDir* folders) {
            if (!db_) return nullptr;
            try {
                db_->commit();
                db_->close();
                db_.reset();
                if (files_dir_) {
                    if (!folders) {
                        drop();
                        return nullptr;
                    }
                    Xapian::Database both;
                    both.add_database(Xapian::Database(files_dir_->path()));
                    both.add_database(Xapian::Database(folders->path()));
                    both.compact(dir_->path());
                    files_dir_.reset();
                }
            } catch (const Xapian::Error&) {
                drop();
                return nullptr;
            }
            return std::move(dir_);
        }

    private:
        void drop() {
            db_.reset();
            dir_.reset();
            files_dir_.reset();
        }

        void commit_if_due(bool force) {
            if (!force && pending_docs_ < kCommitEvery && pending_bytes_ < budget_) return;
            try {
                db_->commit();
            } catch (const Xapian::Error& e) {
                log::error("[file_search] index commit failed: {}", e.get_description());
            }
            pending_docs_ = 0;
            pending_bytes_ = 0;
        }

        void add(const std::string& path, const std::string& name, std::string_view contents) {
            db_->add_document(run_.document(terms_, path, name, contents));
            ++pending_docs_;
            pending_bytes_ += contents.size() + path.size() + name.size();
        }

        // Documents of kChunk bytes each, read from `fd` or cut from the file's `whole` text.
        void index_chunks(int fd, const std::string& path, const std::string& name, const std::string* whole) {
            std::string chunk;
            std::size_t chunk_docs = 0;
            std::size_t taken = 0;
            char buffer[8192];
            for (bool end = false; !end && !run_.cancel_set();) {
                chunk.clear();
                if (whole) {
                    chunk.assign(*whole, taken, kChunk);
                    taken += chunk.size();
                    end = chunk.size() < kChunk;
                }
                while (!whole && chunk.size() < kChunk) {
                    auto want = std::min(sizeof buffer, kChunk - chunk.size());
                    auto n = ::read(fd, buffer, want);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        end = true;
                        break;
                    }
                    chunk.append(buffer, static_cast<std::size_t>(n));
                }
                if (chunk.empty()) break;
                if (!valid_utf8(chunk)) continue; // a chunk that splits a character is skipped
                add(path, name, chunk);
                if (++chunk_docs % kCommitEvery == 0) commit_if_due(true);
                else commit_if_due(false);
            }
        }

        SearchRun& run_;
        Xapian::TermGenerator& terms_;
        std::uint64_t budget_;
        std::shared_ptr<IndexDir> dir_;
        std::shared_ptr<IndexDir> files_dir_; // the files alone, until merged
        std::optional<Xapian::WritableDatabase> db_;
        std::size_t pending_docs_ = 0;
        std::uint64_t pending_bytes_ = 0;
        std::string text_;
    };

    // Reads one file once: its content hits, then its document in the batch index.
    void scan_and_index(const std::string& path, std::string& text, BatchBuild& batch, SearchBatchJob& job) {
        struct stat st {};
        int fd = open_regular(path, st);
        if (fd < 0) return;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        ScannedText scanned;
        if (r_.scan_contents && size <= kScanLimit) {
            scanned.read = read_all(fd, text, kScanLimit);
            scanned.valid = scanned.read && text.size() <= kScanLimit && valid_utf8(text);
            if (scanned.valid) scan_text(path, text, job);
        }
        if (batch.open()) {
            // The scan's text serves the index when the whole file was read and fits one document.
            if (scanned.read && size <= kChunk && text.size() <= kChunk) scanned.text = &text;
            else if (scanned.read && size > kChunk && text.size() == size) scanned.whole = &text;
            batch.add_file(path, fd, st, scanned);
        }
        ::close(fd);
    }

    static Xapian::Document document(Xapian::TermGenerator& terms, const std::string& path, const std::string& name,
                                     std::string_view contents) {
        Xapian::Document doc;
        terms.set_document(doc);
        terms.index_text(std::string(contents), 1, kContentsPrefix);
        terms.increase_termpos();
        terms.index_text(name, 3, kNamePrefix);
        terms.increase_termpos();
        terms.index_text(path, 2, kPathPrefix);
        doc.add_value(kPathSlot, path);
        doc.add_value(kNameSlot, name);
        return doc;
    }

    // The index of the folders' documents alone, built once by the first builder that needs it
    // (the others wait for it); none when it could not be built. Commits as a batch does.
    const IndexDir* folder_index() {
        std::call_once(folder_index_once_, [this] {
            auto dir = IndexDir::create();
            if (!dir) return;
            try {
                Xapian::TermGenerator terms;
                auto db = search_writer_at(*dir);
                std::size_t added = 0;
                for (const auto& folder : folder_sources_) {
                    if (cancel_set()) return;
                    db.add_document(document(terms, folder.path, folder.name, folder.contents));
                    if (++added % kCommitEvery != 0) continue;
                    try {
                        db.commit();
                    } catch (const Xapian::Error& e) {
                        log::error("[file_search] index commit failed: {}", e.get_description());
                    }
                }
                db.commit();
                db.close();
            } catch (const Xapian::Error&) {
                return;
            }
            folder_index_ = std::move(dir);
        });
        return folder_index_.get();
    }

    // What each folder's document holds, gathered once.
    std::vector<SearchFolderSource> folder_sources(const WalkLists& lists) const {
        std::vector<SearchFolderSource> sources;
        sources.reserve(lists.folders.size());
        for (std::size_t i = 0; i < lists.folders.size(); ++i) {
            const auto& folder = lists.folders[i];
            std::string contents;
            if (i < lists.folder_names.size() && lists.folder_names[i]) {
                contents = *lists.folder_names[i];
            } else if (DIR* d = ::opendir(folder.c_str())) {
                while (auto* e = ::readdir(d)) {
                    std::string_view n = e->d_name;
                    if (n == "." || n == ".." || !valid_utf8(n)) continue;
                    contents.append(n).push_back(' ');
                }
                ::closedir(d);
            }
            auto name = file_name_of(folder);
            sources.push_back({lossy_utf8(folder), valid_utf8(name) ? name : std::string(), std::move(contents)});
        }
        return sources;
    }

    Result<> search_index(const std::string& dir) {
        if (cancel_set()) return fail(cancelled());
        try {
            Xapian::Database db;
            try {
                db = Xapian::Database(dir);
            } catch (const Xapian::Error& e) {
                auto text = "failed to open the index reader: " + e.get_description();
                log::debug("{} (root_path={})", text, r_.root_path);
                return fail(text);
            }
            Xapian::QueryParser parser;
            parser.set_database(db);
            parser.add_prefix("", kContentsPrefix);
            parser.add_prefix("", kNamePrefix);
            parser.add_prefix("", kPathPrefix);
            parser.set_default_op(Xapian::Query::OP_OR);
            Xapian::Query query;
            try {
                query = parser.parse_query(r_.query);
            } catch (const Xapian::QueryParserError& e) {
                log::warn("[file_search] failed to parse query {}: {}", r_.query, e.get_msg());
                return fail(e.get_msg());
            }
            Xapian::Enquire enquire(db);
            enquire.set_query(query);
            Xapian::MSet hits;
            try {
                hits = enquire.get_mset(0, kMaxHits);
            } catch (const Xapian::Error& e) {
                auto text = "failed to search the index: " + e.get_description();
                log::error("{}", text);
                return fail(text);
            }
            for (auto it = hits.begin(); it != hits.end(); ++it) {
                if (cancel_set()) return fail(cancelled());
                Xapian::Document doc;
                try {
                    doc = it.get_document();
                } catch (const Xapian::Error& e) {
                    log::error("[file_search] failed to load a hit: {}", e.get_description());
                    continue;
                }
                auto path = doc.get_value(kPathSlot);
                if (path.empty() || reported_.contains(path)) continue;
                auto name = doc.get_value(kNameSlot);
                if (lower_utf8(name).find(lower_query_) == std::string::npos) continue;
                reported_.insert(path);
                emit(SearchEventData(std::in_place_index<SearchEventData::Filename>,
                                     types::SearchNameMatch{path, state_.type_names->lookup(path), r_.root_path, r_.query}));
            }
        } catch (const Xapian::Error& e) {
            auto text = "failed to search the index: " + e.get_description();
            log::error("{}", text);
            return fail(text);
        }
        return {};
    }

    const FileSearchRequest& r_;
    SearchState& state_;
    std::string lower_query_;
    std::set<std::string> reported_;
    // Shared with the builder threads while the batches are built.
    const std::vector<std::string>* files_ = nullptr;
    std::vector<SearchFolderSource> folder_sources_;
    std::vector<std::unique_ptr<SearchBatchJob>> jobs_;
    std::size_t next_job_ = 0; // guarded by progress_.mutex
    std::once_flag folder_index_once_;
    std::shared_ptr<IndexDir> folder_index_;
    SearchBuildProgress progress_;
};

} // namespace

std::uint64_t search_index_heap_budget() {
    return env::number("SEARCH_INDEX_HEAP").value_or(kDefaultHeap);
}

std::string registered_index_dir(const SearchState& state, const std::string& root_path) {
    auto dir = state.index_dirs.find(root_path);
    return dir ? dir->path() : std::string();
}

Result<WalkCounts> file_search_walk(const FileSearchRequest& request, SearchState& state) {
    return SearchRun(request, state).walk_only();
}

Result<> file_search_worker(const FileSearchRequest& request, SearchState& state) {
    try {
        return SearchRun(request, state).run();
    } catch (const Xapian::Error& e) {
        return fail(e.get_description());
    }
}

} // namespace merivane::files
