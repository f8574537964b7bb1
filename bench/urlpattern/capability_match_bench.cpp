// test(const Url&) on the capability pattern: the check every command call goes through.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/url/url.hpp"
#include "core/urlpattern/url_pattern.hpp"

namespace {

using tamsel::url::Url;
using tamsel::url::UrlPattern;

const Url& page() {
  static const Url kPage = *Url::parse("https://server.example:8443/billing/invoice?id=1042#lines");
  return kPage;
}

void BM_CapabilityMatch(benchmark::State& state) {
  const auto pattern = tamsel::url::parse_capability_pattern("https://server.example:8443/*");
  if (!pattern) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(page()));
}
BENCHMARK(BM_CapabilityMatch);

// A pattern whose path goes through the regular-expression engine, for comparison.
void BM_RegexpMatch(benchmark::State& state) {
  const auto pattern = UrlPattern::create("https://server.example:8443/:section/:doc([a-z]+)");
  if (!pattern) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(page()));
}
BENCHMARK(BM_RegexpMatch);

void BM_CapabilityCompile(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tamsel::url::parse_capability_pattern("https://server.example:8443/*"));
  }
}
BENCHMARK(BM_CapabilityCompile);

}  // namespace

BENCHMARK_MAIN();
