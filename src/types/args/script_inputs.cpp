#include "types/args/script_inputs.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
// Each described type of script_inputs.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::args::TelegramChatIds, types::args::TelegramPeer, types::args::TelegramThemeChoice,
                          types::args::TelegramLanguage, types::args::TelegramProbeRequest, types::args::ScriptInputs)
} // namespace merivane::wire
