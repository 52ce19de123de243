#include "plugins/agent/tools/html_tree.hpp"

#include <gumbo.h>

#include <algorithm>

#include "support/markup.hpp"
#include "support/ascii.hpp"

namespace merivane::agent::tools::html {

namespace {

// Deeper content is dropped, as browsers cap the tree's depth; the walks over the tree recurse.
constexpr int kHtmlTreeMaxDepth = 512;

void html_tree_convert(const GumboNode* from, Node& to, std::size_t& elements, int depth) {
    if (depth > kHtmlTreeMaxDepth) return;
    const GumboVector* kids = nullptr;
    if (from->type == GUMBO_NODE_DOCUMENT) kids = &from->v.document.children;
    if (from->type == GUMBO_NODE_ELEMENT || from->type == GUMBO_NODE_TEMPLATE) kids = &from->v.element.children;
    if (!kids) return;
    for (unsigned i = 0; i < kids->length; ++i) {
        const auto* kid = static_cast<const GumboNode*>(kids->data[i]);
        auto node = std::make_unique<Node>();
        switch (kid->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            ++elements;
            node->kind = Node::Kind::element;
            const GumboElement& e = kid->v.element;
            if (e.tag != GUMBO_TAG_UNKNOWN) {
                node->tag = gumbo_normalized_tagname(e.tag);
            } else {
                GumboStringPiece original = e.original_tag;
                gumbo_tag_from_original_text(&original);
                node->tag = ascii::lower(std::string_view(original.data, original.length));
            }
            for (unsigned a = 0; a < e.attributes.length; ++a) {
                const auto* attr = static_cast<const GumboAttribute*>(e.attributes.data[a]);
                node->attributes.emplace_back(attr->name, attr->value);
            }
            html_tree_convert(kid, *node, elements, depth + 1);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            node->kind = Node::Kind::text;
            node->text = kid->v.text.text;
            break;
        default: continue;
        }
        to.append(std::move(node));
    }
}

bool html_tree_void(std::string_view tag) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                                 "link", "meta", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

bool html_tree_raw_text(const Node* parent) {
    return parent && (parent->is("script") || parent->is("style") || parent->is("xmp") || parent->is("noscript") ||
                      parent->is("iframe") || parent->is("noembed") || parent->is("noframes") || parent->is("plaintext"));
}

void html_tree_write(const Node& node, std::string& out) {
    if (node.kind == Node::Kind::text) {
        if (html_tree_raw_text(node.parent)) out += node.text;
        else markup::escape_into(node.text, markup::text_escapes | markup::Escape::nbsp, out);
        return;
    }
    if (node.kind == Node::Kind::document) {
        for (const auto& child : node.children) html_tree_write(*child, out);
        return;
    }
    out += '<';
    out += node.tag;
    for (const auto& [name, value] : node.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        markup::escape_into(value, markup::Escape::amp | markup::Escape::quot | markup::Escape::nbsp, out);
        out += '"';
    }
    out += '>';
    if (html_tree_void(node.tag)) return;
    for (const auto& child : node.children) html_tree_write(*child, out);
    out += "</";
    out += node.tag;
    out += '>';
}

void html_tree_text(const Node& node, std::string& out) {
    if (node.kind == Node::Kind::text) {
        out += node.text;
        return;
    }
    for (const auto& child : node.children) html_tree_text(*child, out);
}

} // namespace

const std::string* Node::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

void Node::set_attribute(std::string name, std::string value) {
    for (auto& [key, existing] : attributes)
        if (key == name) {
            existing = std::move(value);
            return;
        }
    attributes.emplace_back(std::move(name), std::move(value));
}

void Node::remove_attribute(std::string_view name) {
    std::erase_if(attributes, [&](const auto& entry) { return entry.first == name; });
}

Node* Node::append(std::unique_ptr<Node> child) {
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

std::unique_ptr<Node> Node::detach() {
    if (!parent) return nullptr;
    auto& siblings = parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; });
    std::unique_ptr<Node> self = std::move(*it);
    siblings.erase(it);
    self->parent = nullptr;
    return self;
}

ParsedDocument parse(std::string_view html) {
    ParsedDocument parsed;
    parsed.root = std::make_unique<Node>();
    parsed.root->kind = Node::Kind::document;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (output) {
        html_tree_convert(output->document, *parsed.root, parsed.elements, 0);
        gumbo_destroy_output(&options, output);
    }
    return parsed;
}

std::string text_content(const Node& node) {
    std::string out;
    html_tree_text(node, out);
    return out;
}

std::string inner_html(const Node& node) {
    std::string out;
    for (const auto& child : node.children) html_tree_write(*child, out);
    return out;
}

std::string outer_html(const Node& node) {
    std::string out;
    html_tree_write(node, out);
    return out;
}

Node* find_first(Node& node, std::string_view tag) {
    if (node.is(tag)) return &node;
    for (auto& child : node.children)
        if (auto* found = find_first(*child, tag)) return found;
    return nullptr;
}

} // namespace merivane::agent::tools::html
