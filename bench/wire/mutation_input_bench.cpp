// Reading a "canvasGroup.update" mutation input of 200 member patches from its text into the typed
// input, beside nlohmann-json's parse of the same text. "args" comes before "name", as in a
// parsed command argument, so the arguments take the set-aside path.
#include <benchmark/benchmark.h>

#include <string>

#include "types/args/execute_mutation_input.hpp"

namespace {

using merivane::types::args::ExecuteMutationInput;

std::string id(std::size_t i) { return "6f1c2a9e-4b7d-4c1e-9a7f-" + std::to_string(100000000000 + i); }

const std::string& group_update_text() {
    static const std::string text = [] {
        static const char* kinds[] = {"app", "split", "file", "note"};
        std::string members;
        for (std::size_t i = 0; i < 200; ++i) {
            if (i) members += ',';
            members += R"({"member":{"kind":")" + std::string(kinds[i % 4]) + R"(","id":")" + id(i) + R"("},)";
            members += R"("expectedGroupId":)" + (i % 3 ? "\"" + id(1000 + i % 7) + "\"" : std::string("null")) + ',';
            members += R"("groupId":")" + id(2000 + i % 5) + R"(",)";
            members += R"("position":{"positionX":)" + std::to_string(i * 12.5) + R"(,"positionY":)" +
                       std::to_string(i * -3.25) + R"(},"scale":1.25})";
        }
        return R"({"args":{"contextId":")" + id(1) + R"(","createGroups":[{"id":")" + id(2000) +
               R"(","color":"#48C2FF"}],"deleteGroupIds":[")" + id(3000) + R"("],"members":[)" + members +
               R"(]},"name":"canvasGroup.update"})";
    }();
    return text;
}

void BM_MutationInputReadText(benchmark::State& state) {
    const std::string& text = group_update_text();
    for (auto _ : state) {
        auto r = merivane::wire::read_text<ExecuteMutationInput>(text);
        if (!r || r->kind() != ExecuteMutationInput::CanvasGroupUpdate) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MutationInputReadText)->Unit(benchmark::kMicrosecond);

void BM_MutationInputNlohmannParse(benchmark::State& state) {
    const std::string& text = group_update_text();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MutationInputNlohmannParse)->Unit(benchmark::kMicrosecond);

// The same input already parsed, as the argument layer holds it.
void BM_MutationInputReadValue(benchmark::State& state) {
    const auto value = nlohmann::json::parse(group_update_text());
    for (auto _ : state) {
        auto r = merivane::wire::read<ExecuteMutationInput>(value);
        if (!r) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MutationInputReadValue)->Unit(benchmark::kMicrosecond);

} // namespace
