#include "commands/record_readers.hpp"

#include <utility>

#include "support/json/wire.hpp"
#include "types/agent_records.hpp"
#include "types/args/command_records.hpp"
#include "types/args/input_records.hpp"
#include "types/args/script_inputs.hpp"

namespace merivane::commands {

namespace {

// Reads T with its descriptor, then writes it back (keys in declaration order) so that bodies see the normalised object form.
template <class T>
Result<Json> read_record(const wire::JsonValue& value) {
    auto record = TRY(wire::read<T>(value));
    return Json::parse(wire::to_text(record));
}

struct Entry {
    std::string_view name;
    Result<Json> (*reader)(const wire::JsonValue&);
};

constexpr Entry kReaders[] = {
    {"AgentBridgeCommandResult", &read_record<types::AgentBridgeCommandResult>},
    {"Rect", &read_record<types::args::Rect>},
    {"ScrollPoint", &read_record<types::args::ScrollPoint>},
    {"BrowserPositionAnchor", &read_record<types::args::BrowserPositionAnchor>},
    {"AttachedWindowBounds", &read_record<types::args::AttachedWindowBounds>},
    {"AuthCancelLoginInput", &read_record<types::args::AuthCancelLoginInput>},
    {"CopyJobRequest", &read_record<types::args::CopyJobRequest>},
    {"ReplaceMovePathRequest", &read_record<types::args::ReplaceMovePathRequest>},
    {"Tooltip", &read_record<types::args::Tooltip>},
    {"ClipboardPayload", &read_record<types::args::ClipboardPayload>},
    {"AgentChatHistoryMessage", &read_record<types::args::AgentChatHistoryMessage>},
    {"CanvasClipboardWriteArgs", &read_record<types::args::CanvasClipboardWriteArgs>},
    {"CanvasClipboardPasteArgs", &read_record<types::args::CanvasClipboardPasteArgs>},
    {"CanvasAppPreviewsByContextInput", &read_record<types::args::CanvasAppPreviewsByContextInput>},
    {"SubscribePoolSnapshotInput", &read_record<types::args::SubscribePoolSnapshotInput>},
    {"SubscribePoolChangesInput", &read_record<types::args::SubscribePoolChangesInput>},
    {"ScriptInputs", &read_record<types::args::ScriptInputs>},
    {"DbGlobalSearchInput", &read_record<types::args::DbGlobalSearchInput>},
    {"ActiveContextTransition", &read_record<types::args::ActiveContextTransition>},
    {"NotificationTemplates", &read_record<types::args::NotificationTemplates>},
};

} // namespace

ArgType record_reader_for(std::string_view record_name) {
    for (const auto& e : kReaders)
        if (e.name == record_name) return arg::record(record_name, e.reader);
    return arg::record(record_name);
}

} // namespace merivane::commands
