// Times the parse of one large URL (user info with many "@", dot segments, percent-encoding,
// non-ASCII, query and fragment) at 1 MB and 4 MB; linear parsing keeps the ratio near 4.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"

namespace {

std::string repeat_to(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

std::string large_url(std::size_t size) {
  std::string url = "https://";
  url += repeat_to("us@er:p a%41ss@", size / 8);
  url += "@server.example:8443/";
  url += repeat_to("seg/./x/../d%2e%2E/\xC3\xA9t\xC3\xA9 {^}/", size / 2);
  url += "?";
  url += repeat_to("k=v&q='a b'&\xE2\x82\xAC&", size / 4);
  url += "#";
  url += repeat_to("frag `<x>` ", size / 8);
  return url;
}

// Fastest of several runs, in milliseconds: the machine is shared, and the minimum is the
// figure least disturbed by other work.
double time_parse_ms(const std::string& input, int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto url = tamsel::url::Url::parse(input);
    const auto end = std::chrono::steady_clock::now();
    if (!url || url->href().empty()) {
      std::fprintf(stderr, "url_parse_bench: the benchmark URL does not parse\n");
      return -1;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples.front();
}

}  // namespace

// Usage: url_parse_bench [runs of 1 MiB] [runs of 4 MiB]
int main(int argc, char** argv) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const int runs_of_one = argc > 1 ? std::atoi(argv[1]) : 15;
  const int runs_of_four = argc > 2 ? std::atoi(argv[2]) : 7;
  if (runs_of_one < 1 || runs_of_four < 1) {
    std::fprintf(stderr, "usage: url_parse_bench [runs of 1 MiB] [runs of 4 MiB]\n");
    return 2;
  }
  const double one = time_parse_ms(large_url(kMiB), runs_of_one);
  const double four = time_parse_ms(large_url(4 * kMiB), runs_of_four);
  if (one <= 0 || four <= 0) return 1;
  std::printf("bench url_parse_1mb: %.2f ms\n", one);
  std::printf("bench url_parse_scaling_4mb_vs_1mb: %.2f x\n", four / one);
  return 0;
}
