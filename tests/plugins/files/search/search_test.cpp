/*
 * Tests the search against real folder trees: the walking worker, the Xapian index it leaves
 * behind, the snippet and glob helpers, and the service that starts and stops searches. The worker
 * tests call file_search_worker directly on a TempTree and read the collected Events as short
 * strings relative to the root. Their SearchState lives as long as the test, so a test can open
 * the index of a finished search, or search again and see what became of it. The service tests
 * queue their tasks instead, which lets them look at the state between start and end.
 */
#include "plugins/files/search/search.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xapian.h>

#include <deque>
#include <filesystem>
#include <set>

#include "plugins/files/queued_spawner.hpp"
#include "plugins/files/search/commands.hpp"
#include "plugins/files/search/glob.hpp"
#include "plugins/files/search/index_dirs.hpp"
#include "plugins/files/search/snippets.hpp"
#include "plugins/files/temp_tree.hpp"
#include "support/json.hpp"
#include "support/json/wire.hpp"

namespace merivane::files {
namespace {

using testing::TempTree;
using types::SearchEventData;

// The mutex guards the list against sinks called from other threads. Tests clear the list without
// it, which is sound just while no search is running.
struct Events {
    std::mutex mutex;
    std::vector<SearchEventData> list;
    SearchEventSink sink() {
        return [this](const SearchEventData& e) {
            std::lock_guard lock(mutex);
            list.push_back(e);
        };
    }
    // "kind:path" for hits, "kind" for the others, in order.
    std::vector<std::string> summary(const std::string& root) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& e : list) {
            auto json = Json::parse(wire::to_text(e));
            std::string kind = json["type"];
            if (json["data"].contains("path")) {
                std::string path = json["data"]["path"];
                // Cuts off the root and the slash after it, so a path under the root must continue
                // with "/" and a name: "/tmp/t/a/b.txt" under "/tmp/t" becomes "a/b.txt".
                kind += ":" + (path.starts_with(root) ? path.substr(root.size() + 1) : path);
            }
            out.push_back(kind);
        }
        return out;
    }
};

class SearchWorkerTest : public ::testing::Test {
protected:
    TempTree tmp;
    Events events;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    SearchState state;

    // Walks and reports the same root, with folder documents switched on. Tests that need those
    // off, or another root, build the request themselves.
    Result<> search(const std::string& query, std::vector<std::string> patterns = {},
                    std::optional<std::uint64_t> depth = std::nullopt, bool contents = true) {
        return file_search_worker(
            {tmp.root(), query, contents, true, depth, events.sink(), tmp.root(), std::move(patterns), cancel}, state);
    }
    std::vector<std::string> hits() { return events.summary(tmp.root()); }
    bool has(const std::string& s) {
        auto h = hits();
        return std::find(h.begin(), h.end(), s) != h.end();
    }
};

TEST_F(SearchWorkerTest, NameHitsForFilesAndFoldersLowerCased) {
    tmp.write("Report.TXT", "nothing here");
    tmp.write("sub/REPORT-2023/notes.md", "x");
    tmp.write("sub/other.md", "y");
    // A link to a folder is reported as a folder under its own name, although the walk stops
    // there.
    tmp.symlink(tmp.path("sub"), "report-link");
    ASSERT_TRUE(search("report").has_value());
    EXPECT_TRUE(has("filename:Report.TXT"));
    EXPECT_TRUE(has("dirname:sub/REPORT-2023"));
    EXPECT_TRUE(has("dirname:report-link"));
    EXPECT_FALSE(has("filename:sub/other.md"));
    EXPECT_FALSE(has("dirname:report-link/REPORT-2023")); // links are not entered
}

TEST_F(SearchWorkerTest, EmptyQueryReportsEveryEntryAndNoContent) {
    tmp.write("a/b.txt", "text");
    // Content scanning is on in this call, so the missing content and index hits come from the
    // empty query.
    ASSERT_TRUE(search("").has_value());
    EXPECT_EQ(hits(), (std::vector<std::string>{"dirname:a", "filename:a/b.txt"})); // a folder before its contents
}

TEST_F(SearchWorkerTest, DepthZeroIsOneAndAbsentIsUnlimited) {
    tmp.write("x1/x2/x3.txt", "");
    // Depth 1 covers the direct children of the root: x1 is reported, while x1/x2 also matches "x"
    // but lies one level too deep.
    ASSERT_TRUE(search("x", {}, 0).has_value());
    EXPECT_EQ(hits(), std::vector<std::string>{"dirname:x1"});
    // Events pile up over searches; without this the hits of the first search would count for the
    // second.
    events.list.clear();
    ASSERT_TRUE(search("x", {}, std::nullopt).has_value());
    EXPECT_TRUE(has("filename:x1/x2/x3.txt"));
}

TEST_F(SearchWorkerTest, ExclusionPatterns) {
    tmp.write("keep/a.log", "");
    tmp.write("keep/a.txt", "");
    tmp.write("node_modules/m/a.js", "");
    tmp.write("Library/a.txt", "");
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> present, absent;
    } cases[] = {
        {{"*.log"}, {"filename:keep/a.txt"}, {"filename:keep/a.log"}},
        {{"*/node_modules"}, {"filename:node_modules/m/a.js"}, {"dirname:node_modules"}},
        {{"*/node_modules", "*/node_modules/**"}, {"filename:keep/a.txt"}, {"dirname:node_modules", "filename:node_modules/m/a.js"}},
        {{"*\\Library\\*", "*/Library/**"}, {"filename:Library/a.txt"}, {}},
        {{"[", ""}, {"filename:keep/a.log"}, {}}, // does not compile: skipped
    };
    for (auto& c : cases) {
        events.list.clear();
        ASSERT_TRUE(search("a", c.patterns).has_value());
        // The message prints patterns[0], so every case needs at least one pattern.
        for (auto& p : c.present) EXPECT_TRUE(has(p)) << p << " with " << c.patterns[0];
        for (auto& a : c.absent) EXPECT_FALSE(has(a)) << a << " with " << c.patterns[0];
    }
}

TEST_F(SearchWorkerTest, ContentHitsWithSnippetsAndIndexHits) {
    tmp.write("doc.txt", "The quick brown fox\njumps over the lazy dog and the FOX again");
    tmp.write("fox-notes.md", "nothing relevant");
    tmp.write("big.bin", std::string(3 * 1024 * 1024, 'f') + "fox");
    ASSERT_TRUE(search("fox").has_value());
    // The mutex is not recursive, so hits() and has() would deadlock from here to the end of the
    // test; the events are read directly instead.
    std::lock_guard lock(events.mutex);
    std::vector<std::string> snippets;
    int fox_notes_names = 0;
    for (auto& e : events.list) {
        // Keeps the snippets of the last content event, which suffices as doc.txt is the one file
        // expected to give any.
        if (e.index() == SearchEventData::Content) snippets = std::get<SearchEventData::Content>(e).snippets;
        if (e.index() == SearchEventData::Filename && std::get<SearchEventData::Filename>(e).path.ends_with("fox-notes.md"))
            ++fox_notes_names;
    }
    // Each snippet takes up to 20 characters on either side of the match, and a line feed becomes
    // a space. The first "fox" ends at offset 19, so its snippet runs to 39, after "lazy"; the
    // second starts at 52, so its snippet begins at 32, inside "the". The original case is kept.
    EXPECT_EQ(snippets, (std::vector<std::string>{"The quick brown fox jumps over the lazy",
                                                  "he lazy dog and the FOX again"}));
    EXPECT_EQ(fox_notes_names, 2); // by the walk, and again by the index
}

TEST_F(SearchWorkerTest, LargeFileIsIndexedInChunksAndFoldersOnlyDropTheIndex) {
    tmp.write("big.txt", std::string(3 * 1024 * 1024, 'a'));
    // The index is built even though "zzz" matches nothing. Folder documents are off, so the count
    // below is of file pieces alone: 3 MiB / 256 KiB = 12.
    ASSERT_TRUE(file_search_worker({tmp.root(), "zzz", true, false, std::nullopt, events.sink(), tmp.root(), {}, cancel}, state));
    auto dir = registered_index_dir(state, tmp.root());
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(Xapian::Database(dir).get_doccount(), 12u);
    std::filesystem::remove(tmp.path("big.txt"));
    tmp.mkdir("only-folders");
    // Uses the same state as before: a run that meets no files has to take away the older index of
    // that root, both the registration and the folder on disk.
    ASSERT_TRUE(search("zzz").has_value());
    EXPECT_EQ(registered_index_dir(state, tmp.root()), "");
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// A file's documents in the index: one up to 256 KiB, else one per 256 KiB piece whose text is
// whole UTF-8; the same whether the content scan read the file first or not.
struct ChunkCase {
    const char* name;
    // Made when the case runs: the table is built before main in every process of the binary.
    std::string (*content)();
    unsigned documents;
    const char* last_term = nullptr; // a term of the last piece alone
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

// SearchWorkerTest already derives from ::testing::Test, so just the parameter interface is added.
// The bool is the request's content scan flag.
class SearchChunkTest : public SearchWorkerTest, public ::testing::WithParamInterface<std::tuple<ChunkCase, bool>> {};

TEST_P(SearchChunkTest, DocumentsOfOneFile) {
    const auto& [c, scan] = GetParam();
    tmp.write("f.txt", c.content());
    ASSERT_TRUE(file_search_worker({tmp.root(), "zzz", scan, false, std::nullopt, events.sink(), tmp.root(), {}, cancel}, state));
    auto dir = registered_index_dir(state, tmp.root());
    // Holds for the case with 0 documents too: a walked file is enough to get an index registered,
    // even if none of its text can be indexed.
    ASSERT_FALSE(dir.empty());
    Xapian::Database db(dir);
    ASSERT_EQ(db.get_doccount(), c.documents);
    if (c.last_term) {
        EXPECT_EQ(db.get_termfreq(c.last_term), 1u);
        // The last document must be the last piece, and its term list must begin with the term, so
        // no other term sorts before it. For "one byte over" that piece is the single "b".
        EXPECT_EQ(*db.get_document(db.get_lastdocid()).termlist_begin(), c.last_term);
    }
}

// The split character sits across the first border: 262143 + 2 + 524287 bytes make exactly three
// pieces, of which the first ends in \xC3 and the second begins with \xA9. Neither is whole UTF-8
// by itself, so just the third becomes a document.
const ChunkCase kChunkCases[] = {
    {"small", [] { return std::string("some words"); }, 1},
    {"exactly one piece", [] { return std::string(256 * 1024, 'a'); }, 1},
    {"one byte over", [] { return std::string(256 * 1024, 'a') + "b"; }, 2, "XCb"},
    {"four pieces within the scan limit", [] { return std::string(1024 * 1024, 'a'); }, 4},
    {"beyond the scan limit", [] { return std::string(3 * 1024 * 1024, 'a'); }, 12},
    {"a character split at both piece ends",
     [] { return std::string(256 * 1024 - 1, 'a') + "\xC3\xA9" + std::string(2 * 256 * 1024 - 1, 'a'); }, 1},
    {"not UTF-8", [] { return std::string(100, 'a') + "\xFF"; }, 0},
};
// Seven contents, each with the scan off and on, give 14 tests.
INSTANTIATE_TEST_SUITE_P(Sizes, SearchChunkTest,
                         ::testing::Combine(::testing::ValuesIn(kChunkCases), ::testing::Bool()));

TEST_F(SearchWorkerTest, FolderDocumentsHoldWhatTheFolderLists) {
    // "zebra" is a word only in the listing of "zebrafolder", not in its name or path.
    tmp.write("zebrafolder/zebra.md", "");
    tmp.write("other/plain.md", "");
    tmp.write("top.txt", ""); // folders alone are never indexed
    // At depth 1 the walk reaches top.txt and the two folders but not zebra.md, so the folder's
    // listing cannot come from walked files. top.txt is then the one file that makes an index
    // exist.
    for (std::optional<std::uint64_t> depth : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
        events.list.clear();
        ASSERT_TRUE(search("zebra", {}, depth).has_value());
        // Listed by the walk, or (beyond the depth) by the index itself.
        EXPECT_TRUE(has("filename:zebrafolder")) << (depth ? "depth 1" : "unlimited");
        EXPECT_FALSE(has("filename:other"));
    }
}

// Index hits are reported as "filename" even for folders, which tells them apart from the walk's
// "dirname" for the same folder.
TEST_F(SearchWorkerTest, IndexHitsFollowEveryContentHitAcrossBatches) {
    // More files than one batch holds; every folder is in every batch, yet reported once.
    constexpr int kFiles = 5200;
    // Six files have "kiwi" in the name (0, 1000, ... 5000) and six others have it in the text (7,
    // 1007, ... 5007), hence the 6 content hits expected at the end.
    for (int i = 0; i < kFiles; ++i)
        tmp.write("kiwi-box/f" + std::to_string(i) + (i % 1000 == 0 ? "-kiwi.txt" : ".txt"), i % 1000 == 7 ? "kiwi" : "x");
    tmp.write("kiwi-box/kiwi notes.txt", "nothing");
    ASSERT_TRUE(search("kiwi").has_value());
    auto h = hits();
    auto walk_hit = std::find(h.begin(), h.end(), "filename:kiwi-box/kiwi notes.txt");
    ASSERT_NE(walk_hit, h.end());
    // The walk and the index report the same string, so the second occurrence is taken as the
    // index hit.
    auto index_hit = std::find(std::next(walk_hit), h.end(), "filename:kiwi-box/kiwi notes.txt");
    ASSERT_NE(index_hit, h.end()) << "the index reports the name a second time";
    auto last_content = std::find_if(h.rbegin(), h.rend(), [](const std::string& s) { return s.starts_with("content:"); });
    ASSERT_NE(last_content, h.rend());
    // base() of a reverse iterator points one past its element, so the left side is the position
    // right after the last content hit.
    EXPECT_LT(std::distance(h.begin(), last_content.base()), std::distance(h.begin(), index_hit));
    EXPECT_EQ(std::count(h.begin(), h.end(), "filename:kiwi-box"), 1) << "the folder, by the index, once";
    EXPECT_EQ(std::count_if(h.begin(), h.end(), [](const std::string& s) { return s.starts_with("content:"); }), 6);
}

// The batches are built side by side, yet the content hits come in the order of the walk, batch
// after batch, as one thread scanning the files in turn would report them.
TEST_F(SearchWorkerTest, ContentHitsOfSeveralBatchesFollowTheWalk) {
    constexpr int kFiles = 11000; // three batches
    for (int i = 0; i < kFiles; ++i)
        tmp.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", i % 40 == 3 ? "a melon here" : "x");
    // Lists every entry in walk order, as the empty query matches all names. The expected order is
    // taken from this run because the order of entries within a folder depends on the file system.
    ASSERT_TRUE(file_search_worker({tmp.root(), "", false, false, std::nullopt, events.sink(), tmp.root(), {}, cancel}, state));
    std::vector<std::string> walked_hits;
    for (const auto& hit : hits()) {
        if (!hit.starts_with("filename:")) continue;
        auto name = hit.substr(hit.find('/') + 1);
        // Recovers the file's number from its name: "filename:d3/f43.txt" gives "f43.txt", then
        // 43, and 43 % 40 is 3. Below, substr(9) strips "filename:".
        if (std::stoi(name.substr(1)) % 40 == 3) walked_hits.push_back("content:" + hit.substr(9));
    }
    // The numbers 3, 43, ... 10963 make 275 files. The check also keeps two empty lists from
    // passing as equal.
    ASSERT_EQ(walked_hits.size(), 275u);
    events.list.clear();
    ASSERT_TRUE(search("melon").has_value());
    std::vector<std::string> content_hits;
    for (const auto& hit : hits())
        if (hit.starts_with("content:")) content_hits.push_back(hit);
    EXPECT_EQ(content_hits, walked_hits);
}

// A batch index holds the batch's files, then every folder, numbered one after the other as if
// they had been added one by one.
TEST_F(SearchWorkerTest, BatchIndexNumbersTheFoldersAfterTheFiles) {
    tmp.write("a/one.txt", "plum");
    tmp.write("a/b/two.txt", "plum pear");
    tmp.write("c/three.txt", "\xFF not text");
    tmp.write("c/d/e/four.txt", "");
    ASSERT_TRUE(search("plum").has_value());
    Xapian::Database db(registered_index_dir(state, tmp.root()));
    // Files with text, then the folders a, a/b, c, c/d, c/d/e; "three" is not UTF-8.
    ASSERT_EQ(db.get_doccount(), 3u + 5u);
    // Document ids start at 1, so a last id equal to the count means there are no gaps. The loops
    // below rely on that, since get_document() throws for an unused id.
    EXPECT_EQ(db.get_lastdocid(), db.get_doccount());
    std::set<std::string> files, folders;
    for (Xapian::docid id = 1; id <= db.get_lastdocid(); ++id) {
        // Value slot 0 holds the document's full path. Ids 1 to 3 must be files and 4 to 8
        // folders; within each group the order is left open by using sets.
        auto path = db.get_document(id).get_value(0);
        (id <= 3 ? files : folders).insert(path.substr(tmp.root().size() + 1));
    }
    EXPECT_EQ(files, (std::set<std::string>{"a/one.txt", "a/b/two.txt", "c/d/e/four.txt"}));
    EXPECT_EQ(folders, (std::set<std::string>{"a", "a/b", "c", "c/d", "c/d/e"}));
    EXPECT_EQ(db.get_termfreq("XCplum"), 2u);
    EXPECT_EQ(db.get_termfreq("XCtwo"), 1u) << "the listing of a/b";
    Xapian::termcount total = 0;
    for (Xapian::docid id = 1; id <= db.get_lastdocid(); ++id) total += db.get_doclength(id);
    // The total length that the database keeps must agree with the lengths of its documents.
    EXPECT_EQ(db.get_total_length(), total);
}

TEST_F(SearchWorkerTest, CancelledAndMissingRoot) {
    cancel->store(true);
    EXPECT_EQ(search("x").error().render(), "Cancelled");
    cancel->store(false);
    // A missing root counts as success with nothing found, not as an error.
    EXPECT_TRUE(file_search_worker({tmp.path("nope"), "x", true, true, std::nullopt, events.sink(), "r", {}, cancel}, state));
    EXPECT_TRUE(events.list.empty());
}

// Registry and run share ownership of an index folder. Registering a second one for the same root
// drops the registry's share of the first, and the folder on disk goes with the last holder.
TEST(IndexDirTest, ReplacedFolderLivesUntilItsRunLetsGo) {
    IndexDirs dirs;
    auto first = IndexDir::create();
    auto first_path = first->path();
    dirs.register_dir("/root-x", first);
    dirs.register_dir("/root-x", IndexDir::create()); // a second run of the same root
    EXPECT_TRUE(std::filesystem::exists(first_path));   // the first run still searches it
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(first_path));
    dirs.remove("/root-x");
}

// The match is looked up in the second argument, the lower-cased text, and the snippet is cut from
// the first. "aa" occurs in "aaaa" at 0, 1 and 2, and each time the context reaches both ends,
// hence three equal snippets. Ten matches of "ab" still give 3.
TEST(SnippetTest, OverlapsLimitAndLineFeeds) {
    EXPECT_EQ(find_snippets("aaaa", "aaaa", "aa"), (std::vector<std::string>{"aaaa", "aaaa", "aaaa"}));
    EXPECT_EQ(find_snippets("x\nab ab ab ab ab ab ab ab ab ab", "x\nab ab ab ab ab ab ab ab ab ab", "ab").size(), 3u);
    EXPECT_EQ(find_snippets("x\nab", "x\nab", "ab"), std::vector<std::string>{"x ab"});
    EXPECT_EQ(find_snippets("Ünïcode ÄB", "ünïcode äb", "äb"), std::vector<std::string>{"Ünïcode ÄB"});
    EXPECT_TRUE(find_snippets("a", "a", "").empty());
}

TEST(GlobTest, Semantics) {
    struct Case {
        std::string glob, path;
        bool match;
    } cases[] = {
        {"*.log", "/r/a/b.log", true},      {"?.txt", "/.txt", true},          {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},        {"a/**", "a/x/y", true},           {"a/**", "a", false},
        {"**/c", "c", true},                {"*.{md,txt}", "x.txt", true},     {"*.{md,txt}", "x.rs", false},
        {"[!a]b", "cb", true},              {"[!a]b", "ab", false},            {"*.LOG", "x.log", false},
        {"a+b(c)", "a+b(c)", true},         {"[]]x", "]x", true},
    };
    for (auto& c : cases) {
        auto set = GlobSet::compile({c.glob});
        ASSERT_TRUE(set) << c.glob;
        EXPECT_EQ(set->matches(c.path), c.match) << c.glob << " ~ " << c.path;
    }
    // An unclosed brace or bracket gives no regex at all.
    EXPECT_FALSE(glob_to_regex("{a,b").has_value());
    EXPECT_FALSE(glob_to_regex("[ab").has_value());
}

// What does not parse as a whole falls back to 10,000,000: a sign of minus, trailing letters, an
// empty string, or 23 digits that overflow 64 bits, which are not clamped. A leading plus is
// accepted.
TEST(SearchIndexHeapTest, ParsesDecimalBytesOnly) {
    struct Case {
        const char* value;
        std::uint64_t budget;
    } cases[] = {{"123", 123}, {"+77", 77}, {"-1", 10'000'000}, {"12a", 10'000'000}, {"", 10'000'000},
                 {"99999999999999999999999", 10'000'000}, {nullptr, 10'000'000}};
    // The variable belongs to the whole process, so it is unset after the loop to keep the last
    // value from reaching later tests.
    for (auto& c : cases) {
        if (c.value)
            ::setenv("SEARCH_INDEX_HEAP", c.value, 1);
        else
            ::unsetenv("SEARCH_INDEX_HEAP");
        EXPECT_EQ(search_index_heap_budget(), c.budget) << (c.value ? c.value : "unset");
    }
    ::unsetenv("SEARCH_INDEX_HEAP");
}


// No worker is passed to the service, so its default one runs. Tasks wait in spawn until a test
// runs them, which makes the moments between start and end observable.
class SearchServiceTest : public ::testing::Test {
protected:
    TempTree tmp;
    Events events;
    testing::QueuedSpawner spawn;
    FileSearchService service{spawn.spawner(), events.sink()};
    // Leaves out hits, whose summary has a colon, and keeps the start and end events.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (auto& s : events.summary(tmp.root()))
            if (s.find(':') == std::string::npos) out.push_back(s);
        return out;
    }
};

TEST_F(SearchServiceTest, SecondStartIsRefusedAndStopYieldsTwoCancelled) {
    auto reply = service.start(tmp.root(), "q", std::nullopt, {});
    EXPECT_EQ(wire::to_text(reply), R"({"type":"started","data":{"root_path":")" + tmp.root() + R"(","query":"q"}})");
    // The refusal is not visible in the reply, which says "started" again; it arrives as an error
    // event at the sink.
    EXPECT_EQ(service.start(tmp.root(), "q", std::nullopt, {}).index(), SearchEventData::Started);
    {
        // Released before stop() below, whose event goes through a sink that takes the same mutex.
        std::lock_guard lock(events.mutex);
        ASSERT_EQ(events.list.size(), 2u);
        EXPECT_EQ(std::get<SearchEventData::Failed>(events.list[1]).message,
                  "Поиск уже выполняется для '" + tmp.root() + "::q'");
    }
    EXPECT_EQ(service.stop(tmp.root(), "q").index(), SearchEventData::Cancelled);
    spawn.run_all();
    // The first "cancelled" is sent by stop() itself, the second when the queued task runs and
    // finds itself cancelled.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"started", "error", "cancelled", "cancelled"}));
    EXPECT_EQ(service.running(), 0u);
}

TEST_F(SearchServiceTest, FinishedSearchDoesNotUnregisterItsSuccessor) {
    service.start(tmp.root(), "q", std::nullopt, {});
    // stop() frees the key at once, before the task has run, so the next start is accepted.
    service.stop(tmp.root(), "q");
    service.start(tmp.root(), "q", std::nullopt, {}); // restarted while the first task has not run
    // Taken out and run by hand, so that the second task stays in the queue while the first one
    // ends.
    auto first = std::move(spawn.tasks.front());
    spawn.tasks.pop_front();
    first(); // the stopped search ends
    EXPECT_EQ(service.running(), 1u);
    events.list.clear();
    service.stop(tmp.root(), "q");
    // A stop that finds no search sends "finished", so "cancelled" shows that the second search
    // was still registered.
    EXPECT_EQ(kinds(), std::vector<std::string>{"cancelled"}); // the new one could still be stopped
    spawn.run_all();
}

TEST_F(SearchServiceTest, RootHoldingNulFailsWithoutWalking) {
    using namespace std::string_literals;
    tmp.write("dir/hit.txt", "hit");
    // The s suffix keeps the bytes after the NUL. Cut off at the NUL, the root would name the
    // existing folder "dir", and its hit.txt would show up among the events.
    const std::string root = tmp.path("dir") + "\0/x"s;
    service.start(root, "hit", std::nullopt, {});
    spawn.run_all();
    EXPECT_EQ(events.summary(tmp.root()), (std::vector<std::string>{"started", "error", "finished"}));
    std::lock_guard lock(events.mutex);
    ASSERT_EQ(events.list.size(), 3u);
    const auto& failed = std::get<SearchEventData::Failed>(events.list[1]);
    EXPECT_EQ(failed.message, "search root must not contain NUL bytes");
    EXPECT_EQ(failed.root_path, root);
    EXPECT_EQ(service.running(), 0u);
}

TEST_F(SearchServiceTest, StopWithoutSearchAndMissingFolder) {
    // With nothing to stop, the reply still says "cancelled" while the event sent is "finished".
    EXPECT_EQ(service.stop(tmp.root(), "none").index(), SearchEventData::Cancelled);
    EXPECT_EQ(kinds(), std::vector<std::string>{"finished"});
    events.list.clear();
    service.start(tmp.path("missing"), "q", std::nullopt, {});
    service.start(tmp.path("missing"), "other", std::nullopt, {});
    // Searches are told apart by root and query together.
    EXPECT_EQ(service.running(), 2u); // one folder, two queries
    spawn.run_all();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"started", "started", "finished", "finished"}));
}

} // namespace
} // namespace merivane::files
