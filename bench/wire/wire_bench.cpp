// Reading and writing a large array of a representative record, beside nlohmann-json's own parse
// and dump of the same text.
#include <benchmark/benchmark.h>

#include "types/db/db_command_records.hpp"

namespace {

using merivane::types::DbSearchContextHit;
using merivane::types::DbSearchKind;
using merivane::types::DbSearchMatchedField;

std::vector<DbSearchContextHit> sample(std::size_t n) {
    std::vector<DbSearchContextHit> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(DbSearchContextHit{
            i % 2 ? DbSearchKind::Context : DbSearchKind::CanvasNote,
            "6f1c2a9e-4b7d-4c1e-9a7f-" + std::to_string(100000000000 + i),
            "Quarterly planning \"draft\" " + std::to_string(i),
            "#3366ff",
            "Notes about the quarterly planning meeting, with a longer text that was matched\n"
            "and truncated at both ends \xe2\x80\x94 caf\xc3\xa9 " + std::to_string(i * 7),
            {DbSearchMatchedField::Title, DbSearchMatchedField::Content},
            {{static_cast<std::uint32_t>(i % 50), static_cast<std::uint32_t>(i % 50 + 8)}, {60, 64}},
            i % 3 == 0,
            false,
        });
    }
    return out;
}

const std::string& sample_text() {
    static const std::string text = merivane::wire::to_text(sample(10000));
    return text;
}

void BM_WireReadText(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto r = merivane::wire::read_text<std::vector<DbSearchContextHit>>(text);
        if (!r) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WireReadText)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_WireReadValue(benchmark::State& state) {
    const auto value = nlohmann::json::parse(sample_text());
    for (auto _ : state) {
        auto r = merivane::wire::read<std::vector<DbSearchContextHit>>(value);
        if (!r) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_WireReadValue)->Unit(benchmark::kMillisecond);

void BM_WireParseValue(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto v = merivane::wire::parse_value(text);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_WireParseValue)->Unit(benchmark::kMillisecond);

void BM_WireWrite(benchmark::State& state) {
    const auto records = sample(10000);
    for (auto _ : state) {
        std::string out;
        merivane::wire::write(records, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WireWrite)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
    const auto value = nlohmann::json::parse(sample_text());
    for (auto _ : state) {
        auto out = value.dump();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

} // namespace
