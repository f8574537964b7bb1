// print_raw's argument decoding for a 1,000,000-byte bill (~3.6 MB of JSON), per decode. The
// body is built the way a platform hands it over, with room for the reader's padding, and
// copied fresh before each decode (outside the timing), since decoding may use that room.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/ipc/arguments.hpp"

namespace {

std::string bill_body() {
  std::string body = R"({"printer":"Receipt","data":[)";
  for (unsigned i = 0; i < 1'000'000; ++i) {
    if (i != 0) body += ',';
    body += std::to_string((i * 7919U) % 256U);
  }
  body += "]}";
  return body;
}

void BM_DecodeBill(benchmark::State& state) {
  const std::string source = bill_body();
  std::string body;
  body.reserve(source.size() + tamsel::ipc::kBodyPadding);
  for (auto _ : state) {
    state.PauseTiming();
    body.assign(source);
    state.ResumeTiming();
    auto decoded = tamsel::ipc::decode_print_raw_arguments(tamsel::ipc::PayloadKind::kJson, body);
    if (!decoded || decoded->data.size() != 1'000'000) std::abort();
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_DecodeBill)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
