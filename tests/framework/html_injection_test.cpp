/*
 * Checks where nonce-carrying script elements are placed in several shapes of HTML, and how script
 * text is escaped so that it can stand inside such an element.
 */
#include "framework/html_injection.hpp"

#include <gtest/gtest.h>

namespace merivane::framework {
namespace {

TEST(InjectHeadScripts, PlacesScriptsAtTheTopOfTheHeadOrTheBestPlaceLeft) {
    struct Case {
        std::string html, expected;
    };
    const std::string s = "<script nonce=\"n\">a()</script><script nonce=\"n\">b()</script>";
    // The places tried are after the head tag, else after the html tag, else the very start. Tag
    // names match in any letter case, and <header> must not pass for <head>.
    const Case cases[] = {
        {"<html><head><title>x</title></head></html>", "<html><head>" + s + "<title>x</title></head></html>"},
        {"<HTML><HEAD lang=\"en\"><meta></HEAD>", "<HTML><HEAD lang=\"en\">" + s + "<meta></HEAD>"},
        {"<html><header>h</header><head></head>", "<html><header>h</header><head>" + s + "</head>"},
        {"<html lang=\"de\"><body></body></html>", "<html lang=\"de\">" + s + "<body></body></html>"},
        {"<p>fragment</p>", s + "<p>fragment</p>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inject_head_scripts(c.html, {"a()", "b()"}, "n"), c.expected) << c.html;
}

TEST(EscapeInlineScript, CannotCloseTheScriptElement) {
    // In a JavaScript string \/ means /, so the script keeps its value while the HTML parser sees
    // no end tag.
    EXPECT_EQ(escape_inline_script("x = '</script><img>'"), "x = '<\\/script><img>'");
    EXPECT_EQ(escape_inline_script("a < b && c"), "a < b && c");
}

} // namespace
} // namespace merivane::framework
