/*
 * Finds the main article in a page's HTML and returns it as a small cleaned document with a title.
 * A cheap test on paragraph lengths first turns away pages that do not read like articles. Up to
 * three passes then parse the HTML afresh, strip clutter, score the ancestors of text blocks and
 * collect the best one with its related siblings, each pass filtering less than the one before.
 * Passes modify their tree and store scores in its nodes, so none can reuse another's. The longest
 * result has its attributes and links tidied last, and saving happens only after a size check.
 */
#include "plugins/agent/tools/article_extraction.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>
#include "support/log.hpp"

#include "plugins/agent/artifacts/artifacts.hpp"
#include "plugins/agent/tools/html_tree.hpp"
#include "support/url/url.hpp"
#include "support/ascii.hpp"

namespace merivane::agent::tools {

namespace {

using html::Node;

// Goes out with code 502 for three different failures: an address that does not parse, too many
// elements, and no content found. Only the log line tells them apart.
constexpr std::string_view kNotParsed = "The page could not be parsed as an article";
constexpr std::string_view kNotArticleLike = "The visible page has no article-like main content to extract";

// Matched as substrings of the lower-cased class and id, so entries must be lower case. A hit
// removes an element only while unlikely elements are being stripped and only when no entry of
// kMaybe matches too: "article-header" hits "header" but stays because of "article".
constexpr std::string_view kUnlikely[] = {"-ad-",     "ai2html", "banner",    "breadcrumbs", "combx",      "comment", "community",
                                          "cover-wrap", "disqus", "extra",    "footer",      "gdpr",       "header",  "legends",
                                          "menu",     "related", "remark",    "replies",     "rss",        "shoutbox", "sidebar",
                                          "skyscraper", "social", "sponsor",  "supplemental", "ad-break",  "agegate", "pagination",
                                          "pager",    "popup",   "yom-remote"};
constexpr std::string_view kMaybe[] = {"and", "article", "body", "column", "content", "main", "mathjax", "shadow"};
// These and the negative words below only shift a score by 25; they do not remove an element
// during the first stripping.
constexpr std::string_view kPositive[] = {"article", "body", "content", "entry", "hentry", "h-entry", "main",
                                          "page",    "pagination", "post", "text", "blog", "story"};
constexpr std::string_view kNegative[] = {"-ad-",   "hidden",  "banner",   "combx",      "comment", "com-",    "contact",
                                          "footer", "gdpr",    "masthead", "media",      "meta",    "outbrain", "promo",
                                          "related", "scroll", "share",    "shoutbox",   "sidebar", "skyscraper", "sponsor",
                                          "shopping", "tags",  "widget"};
// Removed in all passes, whatever their class or id.
constexpr std::string_view kDropped[] = {"script", "style", "noscript", "template", "object", "embed", "iframe", "form",
                                         "input",  "textarea", "select", "button", "link", "meta", "svg", "canvas", "aside", "footer", "nav"};
// A div containing one of these at any depth is treated as a container and not scored as a
// paragraph.
constexpr std::string_view kBlocks[] = {"blockquote", "dl", "div", "img", "ol", "p", "pre", "table", "ul", "section", "article",
                                        "h1", "h2", "h3", "h4", "h5", "h6"};
constexpr std::string_view kKeptAttributes[] = {"href", "src", "alt", "title", "colspan", "rowspan", "datetime", "lang", "dir"};

// Substring search: "header" also matches "subheader". Use article_in where the whole name must be
// equal.
bool article_any_of(std::string_view haystack, std::span<const std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

bool article_in(std::string_view tag, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), tag) != names.end();
}

// The blank keeps class and id apart, so no word can form across the seam: class "top-a" and id
// "d-1" would otherwise join into "top-ad-1" and match "-ad-".
std::string article_match_text(const Node& node) {
    std::string out;
    if (const auto* c = node.attribute("class")) out += *c;
    out += ' ';
    if (const auto* id = node.attribute("id")) out += *id;
    return ascii::lower(out);
}

// Whitespace runs as one blank, trimmed; characters counted.
std::string article_inner_text(const Node& node) {
    const std::string raw = html::text_content(node);
    std::string out;
    bool space = false;
    for (char c : raw) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
            // Only remembers that a blank is due; it is written when another character follows.
            // Leading and trailing whitespace therefore vanish, and "  a \n b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx), so a two-byte letter
// counts once and the length limits mean the same in every script.
std::size_t article_chars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Looks at the node's own attributes only, not at its ancestors. The mere presence of "hidden"
// counts, whatever its value.
bool article_hidden(const Node& node) {
    if (node.attribute("hidden")) return true;
    if (const auto* style = node.attribute("style")) {
        std::string s = ascii::lower(*style);
        // Lets "display: none" match as well as "display:none".
        std::erase(s, ' ');
        if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos) return true;
    }
    if (const auto* aria = node.attribute("aria-hidden")) return *aria == "true";
    return false;
}

// Class and id each add -25, 0 or +25, however many words match, so the result lies between -50
// and 50. "comment-body" hits both lists and weighs 0.
double article_class_weight(const Node& node) {
    double weight = 0;
    for (const char* name : {"class", "id"}) {
        const auto* value = node.attribute(name);
        if (!value || value->empty()) continue;
        const std::string lower = ascii::lower(*value);
        if (article_any_of(lower, kNegative)) weight -= 25;
        if (article_any_of(lower, kPositive)) weight += 25;
    }
    return weight;
}

// Share of the text that sits inside links. With 200 characters, 50 in an ordinary link and 100 in
// a "#" link, it is (50 + 100 * 0.3) / 200 = 0.4. An element without text gives 0, which also
// avoids dividing by zero.
double article_link_density(const Node& node) {
    const double length = static_cast<double>(article_chars(article_inner_text(node)));
    if (length == 0) return 0;
    double links = 0;
    std::function<void(const Node&)> walk = [&](const Node& n) {
        if (n.is("a")) {
            const auto* href = n.attribute("href");
            const double coefficient = href && href->starts_with("#") ? 0.3 : 1;
            links += static_cast<double>(article_chars(article_inner_text(n))) * coefficient;
            return;
        }
        for (const auto& c : n.children) walk(*c);
    };
    walk(node);
    return links / length;
}

// Visits parents before their children, in document order, and leaves out the starting node
// itself. The visitor must not remove the element it is given, because the walk descends into it
// afterwards.
void article_for_each_element(Node& node, const std::function<void(Node&)>& visit) {
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        Node* child = node.children[i].get();
        if (child->kind != Node::Kind::element) continue;
        visit(*child);
        article_for_each_element(*child, visit);
    }
}

// Removes the elements `drop` picks, children first.
void article_remove_if(Node& node, const std::function<bool(Node&)>& drop) {
    // The index advances only when nothing was erased, since an erase moves the next child into
    // the same place. The node passed in is never tested itself.
    for (std::size_t i = 0; i < node.children.size();) {
        Node& child = *node.children[i];
        if (child.kind == Node::Kind::element) article_remove_if(child, drop);
        if (child.kind == Node::Kind::element && drop(child)) {
            node.children.erase(node.children.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

bool article_has_block_child(const Node& node) {
    for (const auto& c : node.children)
        if (c->kind == Node::Kind::element && (article_in(c->tag, kBlocks) || article_has_block_child(*c))) return true;
    return false;
}

// The readable check: paragraphs long enough, scored by the square root of their excess length.
bool article_probably_readable(Node& root, const ReadabilitySettings& settings) {
    // With the default settings a single paragraph of 540 characters scores sqrt(540 - 140) = 20,
    // which is not above the minimum of 20; one more character passes. Several shorter paragraphs
    // can reach it together.
    double score = 0;
    bool readable = false;
    article_for_each_element(root, [&](Node& node) {
        if (readable || !(node.is("p") || node.is("pre") || node.is("article"))) return;
        if (article_hidden(node)) return;
        const std::string match = article_match_text(node);
        if (article_any_of(match, kUnlikely) && !article_any_of(match, kMaybe)) return;
        // List items often hold menus or link collections, so their paragraphs do not count as
        // evidence of an article.
        if (node.is("p") && node.parent && node.parent->is("li")) return;
        const std::size_t length = article_chars(article_inner_text(node));
        if (length < settings.min_content_length) return;
        score += std::sqrt(static_cast<double>(length - settings.min_content_length));
        if (score > settings.min_score) readable = true;
    });
    return readable;
}

double article_tag_score(const Node& node) {
    const std::string& t = node.tag;
    if (t == "div") return 5;
    if (t == "pre" || t == "td" || t == "blockquote") return 3;
    if (t == "address" || t == "ol" || t == "ul" || t == "dl" || t == "dd" || t == "dt" || t == "li" || t == "form") return -3;
    if (t == "h1" || t == "h2" || t == "h3" || t == "h4" || t == "h5" || t == "h6" || t == "th") return -5;
    return 0;
}

void article_initialize(Node& node, bool weigh_classes) {
    // Guards the points already collected: setting the base score a second time would wipe out
    // what descendants have added.
    if (node.scored) return;
    node.scored = true;
    node.score = article_tag_score(node) + (weigh_classes ? article_class_weight(node) : 0);
}

// The length counts normalised characters of text, not bytes of markup, and is what
// extract_article compares between passes.
struct ArticleAttempt {
    std::unique_ptr<Node> content;
    std::size_t length = 0;
};

// One pass of the extraction over a fresh tree.
ArticleAttempt article_grab(const std::string& html, bool strip_unlikely, bool weigh_classes, const ReadabilitySettings& settings) {
    auto parsed = html::parse(html);
    Node& root = *parsed.root;
    Node* body = html::find_first(root, "body");
    if (!body) body = &root;
    // Clutter has to go before scoring, as its text would earn points for its ancestors and the
    // candidates below are raw pointers into this tree. The body survives because only its
    // descendants are tested. Links and article elements are exempt from the role and class tests,
    // but not from the dropped tags or the hidden check.
    article_remove_if(*body, [&](Node& n) {
        if (article_in(n.tag, kDropped) || article_hidden(n)) return true;
        if (!strip_unlikely || n.is("body") || n.is("a") || n.is("article")) return false;
        const std::string match = article_match_text(n);
        if (const auto* role = n.attribute("role"); role && (*role == "menu" || *role == "navigation" || *role == "complementary" ||
                                                             *role == "banner" || *role == "dialog" || *role == "alert"))
            return true;
        return article_any_of(match, kUnlikely) && !article_any_of(match, kMaybe);
    });

    std::vector<Node*> candidates;
    article_for_each_element(*body, [&](Node& node) {
        const bool scorable = node.is("p") || node.is("pre") || node.is("td") || node.is("section") || node.is("h2") || node.is("h3") ||
                              node.is("h4") || node.is("h5") || node.is("h6") || (node.is("div") && !article_has_block_child(node));
        if (!scorable) return;
        const std::string text = article_inner_text(node);
        const std::size_t length = article_chars(text);
        if (length < 25) return;
        // One point, one per comma and one per full 100 characters up to three. A text of 250
        // characters with four commas gives 1 + 4 + 2 = 7.
        double score = 1 + static_cast<double>(std::count(text.begin(), text.end(), ',')) +
                       std::min(std::floor(static_cast<double>(length) / 100), 3.0);
        Node* ancestor = node.parent;
        for (int level = 0; ancestor && ancestor->kind == Node::Kind::element && level < 5; ++level, ancestor = ancestor->parent) {
            // Adding an ancestor only when it is first scored keeps it in the list once; a
            // duplicate would have its link density applied twice below.
            if (!ancestor->scored) {
                article_initialize(*ancestor, weigh_classes);
                candidates.push_back(ancestor);
            }
            // The parent gets the full score, the grandparent half, and the next three levels a
            // sixth, a ninth and a twelfth. A score of 12 is thus shared out as 12, 6, 2, 1.33 and
            // 1.
            const double divider = level == 0 ? 1 : level == 1 ? 2 : level * 3;
            ancestor->score += score / divider;
        }
    });
    // Must wait until all points are in. A block with 40 points and a link density of 0.25 drops
    // to 30, which pushes menus and link lists down the order.
    for (Node* c : candidates) c->score *= 1 - article_link_density(*c);
    std::sort(candidates.begin(), candidates.end(), [](const Node* a, const Node* b) { return a->score > b->score; });
    if (candidates.size() > settings.top_candidates) candidates.resize(settings.top_candidates);
    // With no candidate, as on a page whose blocks all have under 25 characters, the whole body
    // becomes the article.
    Node* top = candidates.empty() ? body : candidates.front();

    auto article = std::make_unique<Node>();
    article->tag = "div";
    article->set_attribute("id", "readability-page-1");
    article->set_attribute("class", "page");
    if (top == body || !top->parent) {
        for (auto& child : top->children) article->append(std::move(child));
        // Moving the children out leaves empty pointers behind, so the list is cleared at once.
        top->children.clear();
    } else {
        // A sibling needs a fifth of the best score, but at least 10: a best score of 100 asks for
        // 20, one of 30 still asks for 10.
        const double threshold = std::max(10.0, top->score * 0.2);
        Node* parent = top->parent;
        // Collected first and detached after the loop, because detaching changes the list being
        // walked. The order of the page is kept.
        std::vector<Node*> keep;
        for (auto& sibling : parent->children) {
            Node* s = sibling.get();
            if (s == top) {
                keep.push_back(s);
                continue;
            }
            if (s->kind != Node::Kind::element) continue;
            double bonus = 0;
            const auto* sc = s->attribute("class");
            const auto* tc = top->attribute("class");
            // Sharing the winner's class suggests another section of the same text, and the bonus
            // lowers the bar: with a best score of 30, such a sibling needs 4 points instead of
            // 10.
            if (sc && tc && !sc->empty() && *sc == *tc) bonus = top->score * 0.2;
            if (s->scored && s->score + bonus >= threshold) {
                keep.push_back(s);
            } else if (s->is("p")) {
                const std::string text = article_inner_text(*s);
                const std::size_t length = article_chars(text);
                const double density = article_link_density(*s);
                // A paragraph that failed on score can still join: a long one with few links, or a
                // short one without links that reads like a sentence.
                if ((length > 80 && density < 0.25) ||
                    (length < 80 && length > 0 && density == 0 && (text.find(". ") != std::string::npos || text.ends_with("."))))
                    keep.push_back(s);
            }
        }
        for (Node* k : keep) article->append(k->detach());
    }
    // Conditional cleaning: link farms and negatively weighted blocks go.
    article_remove_if(*article, [&](Node& n) {
        if (!(n.is("div") || n.is("section") || n.is("ul") || n.is("ol") || n.is("table"))) return false;
        if (weigh_classes && article_class_weight(n) < 0) return true;
        const std::string text = article_inner_text(n);
        // Ten commas suggest real prose, so such a block is kept even when links dominate it. The
        // class test above comes first and is not softened by this.
        if (std::count(text.begin(), text.end(), ',') >= 10) return false;
        const double density = article_link_density(n);
        return (density > 0.5 && article_chars(text) > 0) || (article_chars(text) < 25 && !html::find_first(n, "img") && n.children.empty());
    });
    ArticleAttempt attempt;
    // Measured after the cleaning, so a pass that collected mostly links does not win by its raw
    // size.
    attempt.length = article_chars(article_inner_text(*article));
    attempt.content = std::move(article);
    return attempt;
}

// Attributes outside a small set go; addresses become absolute.
void article_tidy(Node& node, const std::optional<url::Url>& base) {
    // Starts below the given node, so the wrapper made by article_grab keeps its own id and class.
    article_for_each_element(node, [&](Node& n) {
        std::erase_if(n.attributes, [&](const auto& attribute) {
            return !article_in(attribute.first, kKeptAttributes) && !(n.is("div") && n.attribute("id") &&
                                                                      *n.attribute("id") == "readability-page-1");
        });
        for (const char* name : {"href", "src"}) {
            const auto* value = n.attribute(name);
            if (!value) continue;
            std::string lower = ascii::lower(*value);
            if (lower.starts_with("javascript:")) {
                // The link text stays, but the script address does not reach the saved page.
                n.set_attribute(name, "#");
                continue;
            }
            if (!base || value->starts_with("#")) continue;
            // An address that cannot be parsed is left as it was.
            if (auto absolute = url::parse(*value, &*base)) n.set_attribute(name, absolute->serialize());
        }
    });
}

std::string article_title(Node& root) {
    Node* title = html::find_first(root, "title");
    std::string text = title ? article_inner_text(*title) : std::string();
    // Covers both a missing title element and one with only whitespace. Without an h1 the result
    // is empty, which is not treated as a failure.
    if (text.empty())
        if (Node* h1 = html::find_first(root, "h1")) text = article_inner_text(*h1);
    return text;
}

} // namespace

AgentResult<Article> extract_article(const std::string& label, const std::string& html, const std::optional<std::string>& address,
                                     const ReadabilitySettings& settings) {
    std::optional<url::Url> base;
    if (address) {
        auto parsed = url::parse(*address);
        if (!parsed) {
            log::warn("[extract_page] failed to {}: {}", "construct the parser", parsed.error().render());
            return agent_fail(502, std::string(kNotParsed));
        }
        // Without an address the base stays empty and relative links remain relative.
        base = std::move(*parsed);
    }
    auto document = html::parse(html);
    if (!article_probably_readable(*document.root, settings)) {
        log::warn("[extract_page] {} is not article-like: {} bytes of HTML from {}", label, html.size(),
                  address ? fmt::format("Some(\"{}\")", *address) : std::string("None"));
        return agent_fail(503, std::string(kNotArticleLike));
    }
    // Comes after the readable check, so an oversized page that is not article-like reports 503,
    // not 502.
    if (document.elements > settings.max_elements) {
        log::warn("[extract_page] failed to {}: {}", "parse the article",
                  fmt::format("the document has {} elements, more than {}", document.elements, settings.max_elements));
        return agent_fail(502, std::string(kNotParsed));
    }
    const std::string title = article_title(*document.root);
    // Frees this tree before the passes parse their own; the title had to be read first.
    document = {};
    ArticleAttempt best;
    // First strip unlikely elements and weigh classes, then only weigh classes, then neither, for
    // pages whose naming misleads the filters.
    const bool flags[][2] = {{true, true}, {false, true}, {false, false}};
    for (const auto& [strip, weigh] : flags) {
        auto attempt = article_grab(html, strip, weigh, settings);
        // A later pass replaces the best only when strictly longer. Lengths of 120, 430 and 430
        // keep the second; all three run because none reaches the default 500, yet the 430
        // characters are still returned.
        if (!best.content || attempt.length > best.length) best = std::move(attempt);
        if (best.length >= settings.char_threshold) break;
    }
    // Content without any text, such as images alone, has length 0 and fails here.
    if (!best.content || best.length == 0) {
        log::warn("[extract_page] failed to {}: {}", "parse the article", "no content was found");
        return agent_fail(502, std::string(kNotParsed));
    }
    article_tidy(*best.content, base);
    return Article{title, html::outer_html(*best.content)};
}

AgentResult<std::filesystem::path> extract_and_save_article(const std::optional<std::filesystem::path>& session_dir,
                                                            const std::string& label, const PageHtml& page) {
    auto article = extract_article(label, page.html, page.url);
    if (!article) return fail(article.error());
    // Checks the bytes of the finished HTML, not of the page, and does so before anything is
    // saved.
    if (auto fits = ensure_within_attachment_limit(article->content.size()); !fits) return fail(fits.error());
    return save_article(session_dir, label, article->title, article->content);
}

} // namespace merivane::agent::tools
