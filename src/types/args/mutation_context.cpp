#include "types/args/mutation_context.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::IdMutationArgs, types::args::ContextIdMutationArgs,
                          types::args::EmptyMutationArgs, types::args::CefProfileCreateArgs,
                          types::args::CefProfileUpdateArgs, types::args::ContextCreateArgs,
                          types::args::ContextUpdateArgs, types::args::ContextSwitchActiveArgs,
                          types::args::TutorialStepCompletionArgs, types::args::TutorialCompleteStepsArgs,
                          types::args::TutorialSetEnabledArgs, types::args::TutorialResetArgs,
                          types::args::StatisticsConsentSetArgs, types::args::SearchQueryHistoryRecordArgs)
} // namespace merivane::wire
