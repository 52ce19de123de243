#include "framework/invoke_types.hpp"

#include "framework/transport/ipc_message.hpp"

namespace merivane::framework {

namespace {

const std::shared_ptr<const ParsedFrame>& empty_object_frame() {
    static const auto frame = std::make_shared<const ParsedFrame>("{}");
    return frame;
}

// Depth is bounded by the tape's nesting limit, so the recursion is too.
Json tree_at(const wire::Tape& tape, std::uint32_t index) {
    const auto& nodes = tape.nodes();
    const wire::TapeNode& node = nodes[index];
    switch (node.kind) {
    case wire::Kind::Bool: return node.flag;
    case wire::Kind::UInt: return node.u;
    case wire::Kind::Int: return node.i;
    case wire::Kind::Float: return node.f;
    case wire::Kind::String: return std::string(tape.string_at(node));
    case wire::Kind::Array: {
        Json out = Json::array();
        for (std::uint32_t i = index + 1; i < node.next; i = nodes[i].next) {
            if (nodes[i].kind == wire::Kind::Invalid)
                break;
            out.push_back(tree_at(tape, i));
        }
        return out;
    }
    case wire::Kind::Object: {
        Json out = Json::object();
        for (std::uint32_t i = index + 1; i < node.next;) {
            const wire::TapeNode& key = nodes[i];
            if (key.kind == wire::Kind::Invalid || key.next >= node.next)
                break;
            out[std::string(tape.string_at(key))] = tree_at(tape, key.next);
            i = nodes[key.next].next;
        }
        return out;
    }
    case wire::Kind::Null:
    case wire::Kind::Invalid: break;
    }
    return nullptr;
}

} // namespace

JsonArgs JsonArgs::from_text(std::string text) { return JsonArgs{std::make_shared<const ParsedFrame>(std::move(text)), 0}; }

JsonArgs JsonArgs::from_json(const Json& value) {
    return from_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

JsonArgs JsonArgs::absent() { return JsonArgs{empty_object_frame(), 0}; }

bool JsonArgs::present() const { return frame != empty_object_frame(); }

std::string_view JsonArgs::raw() const {
    const wire::TapeNode& n = node();
    const bool container = n.kind == wire::Kind::Array || n.kind == wire::Kind::Object;
    if (n.kind == wire::Kind::Invalid || (container && n.flag))
        return {};
    return std::string_view(frame->text()).substr(n.start, n.end - n.start + 1);
}

Json JsonArgs::to_json() const { return tree_at(tape(), index); }

Error rejection(std::string json) { return Error::marked(kRejectionPayload, Error(std::move(json))); }

std::string rejection_payload(const Error& rejection) {
    if (rejection.mark() == &kRejectionPayload && rejection.cause()) return rejection.cause()->message();
    return transport::wire_dump(Json(rejection.render()));
}

} // namespace merivane::framework
