#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small mutable HTML tree: what the article extractor edits and writes back out.
namespace merivane::agent::tools::html {

struct Node {
    enum class Kind { document, element, text };
    Kind kind = Kind::element;
    std::string tag;  // lower case; empty for text and the document
    std::string text; // text nodes
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<Node>> children;
    Node* parent = nullptr;
    // Scratch for the extractor.
    double score = 0;
    bool scored = false;

    bool is(std::string_view name) const { return kind == Kind::element && tag == name; }
    const std::string* attribute(std::string_view name) const;
    void set_attribute(std::string name, std::string value);
    void remove_attribute(std::string_view name);
    Node* append(std::unique_ptr<Node> child);
    // Detaches this node from its parent and hands it over.
    std::unique_ptr<Node> detach();
};

// Parses as browsers do (gumbo); never fails. Comments and doctypes are dropped. The document
// node's count of elements is returned beside it.
struct ParsedDocument {
    std::unique_ptr<Node> root;
    std::size_t elements = 0;
};
ParsedDocument parse(std::string_view html);

// Concatenated text of the subtree.
std::string text_content(const Node& node);
// HTML serialisation of the node's children (inner HTML).
std::string inner_html(const Node& node);
// The node itself serialised.
std::string outer_html(const Node& node);

// First element of the subtree with this tag, depth first.
Node* find_first(Node& node, std::string_view tag);

} // namespace merivane::agent::tools::html
