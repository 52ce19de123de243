/*
 * Runs canvas page reading from raw HTML up to the complete tool call, with a fake browser, fake
 * rows and a fake model in place of the real ones. The first tests feed handmade pages to the
 * article extractor and its HTML tree, then check the URL filter and the parser for the model's
 * answer. The next ones check which apps are picked for reading and how saved pages are fitted
 * into the byte budget. The last group goes through a fixture whose hooks read its members at call
 * time, so a test sets rows, answer and browser state first, calls the tool, and then looks at the
 * JSON or error text that comes back.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "plugins/agent/agent_temp_dir.hpp"
#include "plugins/agent/tools/article_extraction.hpp"
#include "plugins/agent/tools/html_tree.hpp"
#include "plugins/agent/tools/read_canvas_page_content/read_canvas_page_content.hpp"
#include "testing/log_capture.hpp"

namespace merivane::agent::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Each paragraph holds 40 copies of the word plus a closing "end.", with a comma after every
// seventh copy: w = 6, 13, 20, 27 and 34, so five commas. The tests need text this long for a page
// to pass as an article; the one-word paragraph in the refusal test does not.
std::string paragraphs(int count, const std::string& word = "reading") {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "<p>";
        for (int w = 0; w < 40; ++w) out += word + (w % 7 == 6 ? ", " : " ");
        out += "end.</p>\n";
    }
    return out;
}

// Surrounds the text with what extraction has to drop: a head script, a link sidebar, a footer,
// inline style and onclick attributes, and a javascript link. The relative link /more sits inside
// the article block so that a test can see it made absolute.
std::string article_page(const std::string& body_text) {
    return "<html><head><title>The Story</title><script>var x = 1;</script></head><body>"
           "<div class=\"sidebar\"><a href=\"/a\">nav one</a> <a href=\"/b\">nav two</a></div>"
           "<div class=\"article-content\" style=\"color:red\" onclick=\"evil()\">" + body_text +
           "<p><a href=\"/more\">more</a> and <a href=\"javascript:alert(1)\">js</a></p></div>"
           "<footer>copyright</footer></body></html>";
}

TEST(ArticleExtractionTest, MainContentWithAbsoluteLinksAndNoScripts) {
    auto article = extract_article("app-1", article_page(paragraphs(6)), std::string("https://example.test/news/x"));
    ASSERT_TRUE(article) << article.error().render();
    EXPECT_EQ(article->title, "The Story");
    EXPECT_TRUE(article->content.starts_with("<div id=\"readability-page-1\" class=\"page\">")) << article->content.substr(0, 80);
    EXPECT_NE(article->content.find("reading reading"), std::string::npos);
    EXPECT_NE(article->content.find("href=\"https://example.test/more\""), std::string::npos) << article->content;
    // Each string here occurs in the input built by article_page, so its absence from the content
    // shows removal and not a page that lacked it.
    for (const char* gone : {"var x", "nav one", "copyright", "onclick", "style=", "javascript:"})
        EXPECT_EQ(article->content.find(gone), std::string::npos) << gone;
}

TEST(ArticleExtractionTest, RefusalsHaveTheirTexts) {
    merivane::testing::LogCapture log;
    auto thin = extract_article("app-2", "<html><body><p>short</p><ul><li>menu</li></ul></body></html>", std::nullopt);
    ASSERT_FALSE(thin);
    EXPECT_EQ(thin.error().render(), "The visible page has no article-like main content to extract");
    EXPECT_TRUE(log.contains("[extract_page] app-2 is not article-like: "));
    EXPECT_TRUE(log.contains("None"));

    // The page is the one that extracts well above, so the refusal comes from the address alone.
    // Passing no address at all is accepted, as the calls with nullopt get past this stage.
    auto bad_address = extract_article("app-3", article_page(paragraphs(6)), std::string("not a url"));
    ASSERT_FALSE(bad_address);
    EXPECT_EQ(bad_address.error().render(), "The page could not be parsed as an article");
    EXPECT_TRUE(log.contains("[extract_page] failed to construct the parser: "));

    std::string huge = article_page(paragraphs(6));
    std::string spans;
    for (int i = 0; i < 50001; ++i) spans += "<b>x</b>";
    // The 50001 extra elements go in just before the closing body tag, outside the article block.
    // The article itself is unchanged, so the failure is due to the number of elements. The
    // rendered error is the same as for a bad address; the log line tells the two apart.
    huge.insert(huge.find("</body>"), spans);
    auto capped = extract_article("app-4", huge, std::nullopt);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().render(), "The page could not be parsed as an article");
    EXPECT_TRUE(log.contains("[extract_page] failed to parse the article: "));

    // Any bytes parse; deep nesting is cut, not a crash.
    std::string deep(200000, '\0');
    // Five-byte tags replace five-byte slices, so the length stays at 200000 and the result is
    // 40000 nested divs, none of them closed. The two bytes appended below are not valid UTF-8.
    for (std::size_t i = 0; i < deep.size(); i += 5) deep.replace(i, 5, "<div>");
    EXPECT_FALSE(extract_article("app-5", deep + "\xFF\xFE", std::nullopt));
}

TEST(ArticleExtractionTest, SavedUnderTheAttachmentLimit) {
    testing::AgentTempDir dir;
    // 409600 bytes of article content: the size text names 400 KiB.
    std::string body = "<p>" + std::string(409600, 'a') + "</p>";
    // The three ordinary paragraphs keep the page article-like, so it gets as far as the size
    // check. The markup around the 400 KiB of text adds a little more, which is why the next check
    // matches just the leading digit 4 of the size.
    auto big = extract_and_save_article(dir.path(), "app-big", {article_page(paragraphs(3) + body), std::nullopt});
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().render().starts_with("The page is too large to attach (4")) << big.error().render();
    EXPECT_TRUE(big.error().render().ends_with(" KiB, limit 350 KiB)"));

    auto saved = extract_and_save_article(dir.path(), "app-ok", {article_page(paragraphs(6)), std::string("https://x.test/")});
    ASSERT_TRUE(saved) << saved.error().render();
    EXPECT_EQ(saved->filename(), "app-ok.html");
    std::ifstream in(*saved);
    // The whole file is read back because the saved document is more than the extracted content:
    // it gets its own doctype, a charset and the page title in a new head.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(text.starts_with("<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"));
    EXPECT_NE(text.find("<title>The Story</title>"), std::string::npos);
}

TEST(HtmlTreeTest, SerialisesEscapedAndVoidElements) {
    // The input is a fragment, and the parser still supplies a body element to search for. The
    // single-quoted title comes back in double quotes, so its inner quote has to become an entity,
    // while br gets no closing tag.
    auto parsed = html::parse("<p title='a\"b'>x &lt; y<br>z&nbsp;</p><script>if (a < b) {}</script>");
    auto* body = html::find_first(*parsed.root, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(html::inner_html(*body), "<p title=\"a&quot;b\">x &lt; y<br>z&nbsp;</p><script>if (a < b) {}</script>")
        << "script text is written raw";
}

struct DocumentUrlCase {
    std::string url;
    bool document;
};
// GoogleTest finds this by argument-dependent lookup and prints the URL for a failing case;
// without it the parameter would be shown as raw bytes.
void PrintTo(const DocumentUrlCase& c, std::ostream* os) { *os << c.url; }
class DocumentUrlTest : public ::testing::TestWithParam<DocumentUrlCase> {};
TEST_P(DocumentUrlTest, LastSegmentExtension) { EXPECT_EQ(is_document_url(GetParam().url), GetParam().document); }
std::vector<DocumentUrlTest::ParamType> document_url_test_addresses() {
    // The extension is matched without regard to case and after the query and fragment are cut
    // off, so deck.pptx?dl=1#p counts. A dot in an earlier segment (v1.2/page) or a file name
    // inside the query (?f=x.pdf) does not, and text that is no URL gives false.
    return {DocumentUrlCase{"https://a.test/report.PDF", true},
            DocumentUrlCase{"https://a.test/deck.pptx?dl=1#p", true},
            DocumentUrlCase{"https://a.test/x.zip", true}, DocumentUrlCase{"https://a.test/docs/", false},
            DocumentUrlCase{"https://a.test/v1.2/page", false},
            DocumentUrlCase{"https://a.test/page.html", false}, DocumentUrlCase{"not a url", false},
            DocumentUrlCase{"https://a.test/?f=x.pdf", false}};
}
INSTANTIATE_TEST_SUITE_P(Addresses, DocumentUrlTest, ::testing::ValuesIn(document_url_test_addresses()));

TEST(CandidateIdsTest, BracesAndTheirFailures) {
    // Prose and code fence around the braces are ignored, unknown keys are allowed, and the ids
    // keep the model's order: b before a.
    EXPECT_EQ(parse_candidate_ids("Here:\n```json\n{\"appIds\":[\"b\",\"a\"],\"extra\":1}\n```"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(parse_candidate_ids("none").error().render(), "Canvas semantic matching returned no JSON object");
    // Both braces are present but the closing one comes first, so there is no span to parse. That
    // is reported apart from having no brace at all, and apart from an object that parses but
    // lacks appIds.
    EXPECT_EQ(parse_candidate_ids("} {").error().render(), "Canvas semantic matching returned incomplete JSON");
    EXPECT_EQ(parse_candidate_ids("{\"ids\":[]}").error().render(), "Canvas semantic matching returned invalid JSON");
    // A model's answer nested past the peers' bound is refused before it is parsed.
    const std::string deep = "{\"appIds\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(parse_candidate_ids(deep).error().render(), "Canvas semantic matching returned invalid JSON");
}

// Tabs by app id; every other app has none.
class CanvasBrowser final : public AgentPageBrowser {
public:
    // A tab's state and its source are separate maps. An app marked live here but missing from
    // live_pages fails in read_tab_source, so a test that wants a readable live tab must fill
    // both.
    std::map<std::string, CanvasTabState> states;
    std::map<std::string, PageHtml> live_pages;
    CanvasTabState tab_state(const std::string& id) override {
        auto it = states.find(id);
        return it == states.end() ? CanvasTabState::absent : it->second;
    }
    AgentResult<PageHtml> read_tab_source(const std::string& id) override {
        auto it = live_pages.find(id);
        if (it == live_pages.end()) return agent_fail(500, "The visible page is not an open browser tab");
        return it->second;
    }
    // No tab can be opened, so an app without a live tab ends as unavailable. In the ranking test
    // app b gets there with the reason "The browser is shutting down".
    bool create_read_tab(const std::string&, const CanvasAppRef&) override { return false; }
    PageLoadOutcome wait_for_load(const std::string&, milliseconds) override { return PageLoadOutcome::failed; }
    void close_read_tab(const std::string&) override {}
};

CanvasApp web(std::string id) { return {.app_id = id, .context_id = "ctx", .title = "T " + id, .url = "https://" + id + ".test/"}; }

TEST(CanvasClassifyTest, LiveFirstUnlessRankedFilesAndDocumentsSkipped) {
    CanvasBrowser browser;
    browser.states["A"] = CanvasTabState::live;
    browser.states["X"] = CanvasTabState::creating;
    CanvasApp file = web("F");
    file.file_source = "Local";
    file.file_path = "  /home/u/a.pdf ";
    CanvasApp blank_file = web("G");
    blank_file.file_source = "Local";
    // A path of blanks counts as no path, so G is read as a web page although its source is Local.
    // F has a real path and is skipped as a file.
    blank_file.file_path = "  ";
    CanvasApp doc = web("D");
    doc.url = "https://d.test/a.PDF";
    std::vector<CanvasApp> apps{web("C"), web("B"), web("A"), file, doc, web("X"), blank_file};
    auto unranked = classify(apps, false, browser);
    std::vector<std::string> order;
    for (const auto& app : unranked.readable) order.push_back(app.app_id);
    // The live tab A moves to the front, and C, B and G keep their canvas order behind it. X,
    // whose tab is still being created, is in neither the readable nor the skipped list.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "B", "G"}));
    ASSERT_EQ(unranked.skipped.size(), 2u);
    EXPECT_EQ(unranked.skipped[0].reason, "file_app");
    EXPECT_EQ(unranked.skipped[1].reason, "document_url");
    // With ranking on, the given order stands: C stays ahead of A even though A has the live tab.
    auto ranked = classify({web("C"), web("A")}, true, browser);
    EXPECT_EQ(ranked.readable[0].app_id, "C");

    commands::testing::CommandApp app([](commands::CommandRegistry&) {});
    ASSERT_TRUE(app.started());
    AgentToolContext context = new_agent_tool_context(app.handle(), nullptr, std::nullopt);
    // There are no apps and no outcomes here, just the two skipped entries. Skipping a file or a
    // document does not count as truncation, unlike the limit reasons in the next test. The file
    // path is written trimmed.
    auto result = assemble_canvas_read(context, {}, {}, {}, unranked.skipped);
    EXPECT_EQ(sorted_compact_json(result["skipped"][0]),
              R"({"app_id":"F","file_path":"/home/u/a.pdf","reason":"file_app","title":"T F","url":"https://F.test/"})");
    EXPECT_EQ(result["status"], "no_content");
    EXPECT_EQ(result["truncated"], false);
}

TEST(CanvasAssembleTest, ByteBudgetSkipsALargePageAndLaterSmallerOnesFit) {
    testing::AgentTempDir dir;
    std::vector<CanvasApp> apps{web("a"), web("b"), web("c"), web("d"), web("e")};
    std::vector<CanvasReadOutcome> outcomes;
    // Pages a and b take 700000 bytes. Page c would bring that to 1050000 and is passed over, then
    // d brings it to 800000 and fits, so one page that is too large does not end the loop.
    const std::size_t sizes[] = {350000, 350000, 350000, 100000};
    for (std::size_t i = 0; i < 4; ++i)
        outcomes.push_back({.saved = dir.file(apps[i].app_id + ".html", sizes[i]), .final_url = "https://login.test/"});
    // Outcomes pair with apps by position, so this fifth one belongs to e. It has a reason and no
    // saved file, and so becomes an unavailable tab with a null final_url.
    outcomes.push_back({.reason = "The browser tab is still loading"});
    commands::testing::CommandApp app([](commands::CommandRegistry&) {});
    ASSERT_TRUE(app.started());
    AgentToolContext context = new_agent_tool_context(app.handle(), nullptr, std::nullopt);
    auto result = assemble_canvas_read(context, apps, outcomes, {{web("k"), "limit_tabs"}}, {});
    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["truncated"], true);
    ASSERT_EQ(result["tabs"].size(), 4u);
    EXPECT_EQ(sorted_compact_json(result["tabs"][0]),
              R"({"app_id":"a","artifact":"a.html","final_url":"https://login.test/","note":"The page content is attached to the request as an HTML file.","status":"ok","title":"T a","url":"https://a.test/"})");
    EXPECT_EQ(result["tabs"][2]["app_id"], "d");
    EXPECT_EQ(sorted_compact_json(result["tabs"][3]),
              R"({"app_id":"e","final_url":null,"reason":"The browser tab is still loading","status":"unavailable","title":"T e","url":"https://e.test/"})");
    ASSERT_EQ(result["skipped"].size(), 2u);
    EXPECT_EQ(result["skipped"][0]["reason"], "limit_tabs");
    // Entries that were skipped before reading come first; those dropped for the byte budget are
    // appended after them.
    EXPECT_EQ(result["skipped"][1]["app_id"], "c");
    EXPECT_EQ(result["skipped"][1]["reason"], "limit_bytes");
    auto queued = take_agent_documents(context);
    ASSERT_TRUE(queued);
    // The attached documents are a, b and d. Page c was saved to disk but must not be queued, or
    // the request would go over the budget that the result reports.
    EXPECT_EQ(queued->size(), 3u);
}

// Runs the real tool with each outside dependency replaced by a lambda. The lambdas capture this
// and look at rows and answer when called, so a test can change them between two calls.
class CanvasToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        browser = std::make_shared<CanvasBrowser>();
        app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry&) {});
        ASSERT_TRUE(app->started());
        setup.emplace(ReadCanvasPageContentSetup{.context = new_agent_tool_context(app->handle(), nullptr, std::nullopt)});
        setup->query = [this](std::string sql, std::vector<Json>) -> Result<std::vector<Json>> {
            EXPECT_NE(sql.find("canvas_app"), std::string::npos);
            return rows;
        };
        setup->prompt = [this](const std::string& system, const std::string& user, std::optional<std::uint32_t>) -> llm::LlmResult<std::string> {
            EXPECT_TRUE(system.starts_with("Select every browser app"));
            prompts.push_back(user);
            return answer;
        };
        setup->browser = browser;
        setup->permits = 3;
        // Extraction always fails here, so these tests see ordering, selection and reasons but
        // never an attached page. This is why even a live tab ends in a no_content status.
        setup->extract = [](const std::optional<fs::path>&, const std::string& name, const PageHtml&) -> AgentResult<fs::path> {
            return agent_fail(503, "The visible page has no article-like main content to extract: " + name);
        };
    }
    Json call(const std::string& arguments) {
        auto text = call_agent_tool(read_canvas_page_content_tool(*setup), arguments, nullptr);
        // Parsing without exceptions turns a plain error text into a discarded value, which is
        // then handed back as a JSON string. Tests can thus compare results by key and errors by
        // their full text.
        auto parsed = Json::parse(text, nullptr, false);
        return parsed.is_discarded() ? Json(text) : parsed;
    }
    static Json row(const std::string& id) {
        return Json{{"appId", id}, {"contextId", "ctx"}, {"profileId", "profile-1"}, {"title", "T " + id},
                    {"url", "https://" + id + ".test/"}, {"fileSource", nullptr}, {"filePath", nullptr}};
    }
    std::shared_ptr<CanvasBrowser> browser;
    std::unique_ptr<commands::testing::CommandApp> app;
    // Optional because it needs a context from the started app. It is declared after app so that
    // it is destroyed before it; keep that order.
    std::optional<ReadCanvasPageContentSetup> setup;
    std::vector<Json> rows;
    std::vector<std::string> prompts;
    llm::LlmResult<std::string> answer = std::string("{\"appIds\":[]}");
};

TEST_F(CanvasToolTest, NoContentResultsAndQueryRanking) {
    EXPECT_EQ(sorted_compact_json(call(R"({"query":"x","app_ids":["a"]})")), R"({"skipped":[],"status":"no_content","tabs":[],"truncated":false})");
    rows = {row("a"), row("b")};
    // The app_ids filter runs before the query is used. Nothing is left after it, so the model is
    // not asked, as the empty prompts show.
    EXPECT_EQ(call(R"({"app_ids":["zz"],"query":"x"})")["note"], "None of the given app_ids exist on the current canvas.");
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(call(R"({"query":"news"})")["note"], "No canvas app matched the query. No app on the canvas is about that topic.");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], R"({"availableApps":[{"appId":"a","title":"T a","url":"https://a.test/"},{"appId":"b","title":"T b","url":"https://b.test/"}],"query":"news"})");
    // The second b and the unknown zz are dropped, which leaves b, a. That order is kept even
    // though a is the app with a live tab.
    answer = std::string("```json\n{\"appIds\":[\"b\",\"a\",\"b\",\"zz\"]}\n```");
    browser->live_pages["a"] = {"<p>a</p>", "https://a.test/final"};
    browser->states["a"] = CanvasTabState::live;
    auto ranked = call(R"({"query":"  news  ","app_ids":[]})");
    ASSERT_EQ(ranked["tabs"].size(), 2u);
    EXPECT_EQ(ranked["tabs"][0]["app_id"], "b");
    EXPECT_EQ(ranked["tabs"][0]["reason"], "The browser is shutting down");
    EXPECT_TRUE(ranked["tabs"][0]["final_url"].is_null());
    EXPECT_EQ(ranked["tabs"][1]["app_id"], "a");
    // The final address is known once the tab's source has been read, so it is reported although
    // extraction then fails. App b never got a page and has null there.
    EXPECT_EQ(ranked["tabs"][1]["final_url"], "https://a.test/final");
    EXPECT_EQ(ranked["status"], "no_content");
    answer = std::string("no braces");
    EXPECT_EQ(call(R"({"query":"news"})"), "Toolset error: ToolCallError: ToolCallError: Canvas semantic matching returned no JSON object");
    answer = llm::LlmResult<std::string>(fail(std::string("down")));
    EXPECT_EQ(call(R"({"query":"news"})"), "Toolset error: ToolCallError: ToolCallError: Canvas semantic matching failed");
    // Four queries reached the model: the unmatched one, the ranked one, the answer without braces
    // and the failed request. The blank query below must not add a fifth.
    EXPECT_EQ(prompts.size(), 4u);
    EXPECT_EQ(call(R"({"query":"   "})")["tabs"].size(), 2u) << "white space reads every app without asking";
    EXPECT_EQ(prompts.size(), 4u);
}

TEST_F(CanvasToolTest, TwelveAppsReadTenAndLoadFailures) {
    for (int i = 0; i < 12; ++i) rows.push_back(row("app" + std::to_string(i)));
    auto result = call("{}");
    EXPECT_EQ(result["tabs"].size(), 10u);
    ASSERT_EQ(result["skipped"].size(), 2u);
    EXPECT_EQ(result["skipped"][0]["app_id"], "app10");
    EXPECT_EQ(result["skipped"][1]["app_id"], "app11");
    EXPECT_EQ(result["skipped"][1]["reason"], "limit_tabs");
    EXPECT_EQ(result["truncated"], true);
    // The id is a number and not a string, so the row fails to decode. That gives another error
    // text than the failing query further down.
    rows = {Json{{"appId", 5}}};
    EXPECT_EQ(call("{}"), "Toolset error: ToolCallError: ToolCallError: The visible tabs could not be resolved");
    setup->query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> { return fail(Error("gone")); };
    EXPECT_EQ(call("{}"), "Toolset error: ToolCallError: ToolCallError: The canvas apps could not be read");
}

// How the load reads its rows: each as the record, by key or in field order; the first row that
// does not decode fails the call, its decoding error logged.
struct CanvasRowCase {
    const char* name;
    std::vector<Json> rows;
    // Read when logged is null, which marks a row that decodes; otherwise the test compares the
    // logged text and leaves this number alone.
    std::size_t tabs;    // read apps when the rows decode
    const char* logged;  // the logged decoding error when they do not
};
void PrintTo(const CanvasRowCase& c, std::ostream* os) { *os << c.name; }

class CanvasRowReading : public CanvasToolTest, public ::testing::WithParamInterface<CanvasRowCase> {};

TEST_P(CanvasRowReading, RowsDecodeAsTheCanvasAppRecord) {
    const auto& c = GetParam();
    rows = c.rows;
    // The capture has to exist before the call, since the decoding error goes to the log while the
    // tool's answer carries just a general text.
    merivane::testing::LogCapture log;
    auto result = call("{}");
    if (!c.logged) {
        // A failed call comes back as a JSON string, and indexing a string by key throws, so the
        // type is asserted before tabs is looked up.
        ASSERT_TRUE(result.is_object()) << result.dump();
        EXPECT_EQ(result["tabs"].size(), c.tabs) << result.dump();
        return;
    }
    EXPECT_EQ(result, "Toolset error: ToolCallError: ToolCallError: The visible tabs could not be resolved");
    EXPECT_TRUE(log.contains(std::string("[load_canvas_apps] malformed canvas app row: ") + c.logged)) << c.logged;
}

std::vector<CanvasRowReading::ParamType> canvas_row_reading_rows() {
    // The array form lists all seven fields in record order. By key, title, fileSource and
    // filePath may be left out, but profileId may not be null. With appId alone, contextId is
    // named because it is the next field in that order.
    return {CanvasRowCase{"array_form", {Json::parse(R"(["a","ctx","profile-1","T a","https://a.test/",null,null])")}, 1, nullptr},
            CanvasRowCase{"optionals_left_out",
                          {Json{{"appId", "a"}, {"contextId", "ctx"}, {"profileId", "profile-1"}, {"url", "https://a.test/"}}}, 1, nullptr},
            CanvasRowCase{"profile_null",
                          {Json{{"appId", "a"}, {"contextId", "ctx"}, {"profileId", nullptr}, {"url", "https://a.test/"}}}, 0,
                          "invalid type: null, expected a string"},
            CanvasRowCase{"first_missing_in_field_order", {Json{{"appId", "a"}}}, 0, "missing field `contextId`"},
            CanvasRowCase{"not_a_record", {Json(7)}, 0, "invalid type: integer `7`, expected struct CanvasApp"},
            CanvasRowCase{"short_array", {Json::parse(R"(["a","ctx"])")}, 0,
                          "invalid length 2, expected struct CanvasApp with 7 elements"}};
}
// The case name becomes the test's suffix, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CanvasRowReading, ::testing::ValuesIn(canvas_row_reading_rows()),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::agent::tools
