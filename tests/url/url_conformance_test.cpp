// Runs every case of the web-platform-tests URL parsing data (urltestdata.json).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/url/percent_encoding.hpp"
#include "core/url/url.hpp"

namespace tamsel::url {
namespace {

using nlohmann::json;

constexpr std::size_t kExpectedCases = 866;

// Cases whose only difference is an IDNA rule that libidn2 applies differently from UTS #46 as
// the URL Standard configures it. Keyed by input.
const std::map<std::string, std::string>& idna_skips() {
  static const std::map<std::string, std::string> skips = {
      {"ftp://%e2%98%83",
       "U+2603 is valid in UTS #46 but DISALLOWED in IDNA2008, whose code point rules libidn2 "
       "applies after the UTS #46 mapping"},
      {"https://%e2%98%83", "U+2603: as above"},
  };
  return skips;
}

struct Case {
  std::size_t index = 0;
  json data;
};

std::optional<json> load_data() {
  std::ifstream file(TAMSEL_URL_TESTDATA);
  if (!file) return std::nullopt;
  json data = json::parse(file, nullptr, false);
  if (data.is_discarded() || !data.is_array()) return std::nullopt;
  return data;
}

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  const auto data = load_data();
  if (!data) return cases;
  for (const auto& entry : *data) {
    if (entry.is_object()) cases.push_back({cases.size(), entry});
  }
  return cases;
}

std::string describe(const json& data) {
  std::string text = "input " + data["input"].dump();
  text += " base " + data["base"].dump();
  return text;
}

class UrlTestData : public testing::TestWithParam<Case> {};

TEST(UrlTestDataFile, IsPresentAndComplete) {
  ASSERT_TRUE(std::filesystem::exists(TAMSEL_URL_TESTDATA))
      << "missing conformance data " << TAMSEL_URL_TESTDATA
      << " (the shared folder must sit beside the repository)";
  ASSERT_TRUE(load_data().has_value()) << "cannot read " << TAMSEL_URL_TESTDATA << " as JSON";
  EXPECT_EQ(load_cases().size(), kExpectedCases);
}

TEST_P(UrlTestData, Case) {
  const json& data = GetParam().data;
  const std::string input = data["input"].get<std::string>();
  SCOPED_TRACE(describe(data));
  if (const auto skip = idna_skips().find(input); skip != idna_skips().end()) {
    GTEST_SKIP() << skip->second;
  }

  std::optional<Url> base;
  if (!data["base"].is_null()) {
    base = Url::parse(data["base"].get<std::string>());
    ASSERT_TRUE(base.has_value()) << "base does not parse";
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);

  if (data.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    // A string that fails without a base must also fail as a base.
    EXPECT_FALSE(Url::parse("about:blank", input).has_value());
    return;
  }
  ASSERT_TRUE(url.has_value()) << "failed to parse";
  EXPECT_EQ(url->href(), data["href"].get<std::string>());
  EXPECT_EQ(url->protocol(), data["protocol"].get<std::string>());
  EXPECT_EQ(url->username(), data["username"].get<std::string>());
  EXPECT_EQ(url->password(), data["password"].get<std::string>());
  EXPECT_EQ(url->host(), data["host"].get<std::string>());
  EXPECT_EQ(url->hostname(), data["hostname"].get<std::string>());
  EXPECT_EQ(url->port(), data["port"].get<std::string>());
  EXPECT_EQ(url->pathname(), data["pathname"].get<std::string>());
  EXPECT_EQ(url->search(), data["search"].get<std::string>());
  EXPECT_EQ(url->hash(), data["hash"].get<std::string>());
  if (data.contains("origin")) {
    EXPECT_EQ(url->origin(), data["origin"].get<std::string>());
  }
  if (data.contains("searchParams")) {
    const auto pairs = parse_form_urlencoded(url->query().value_or(""));
    EXPECT_EQ(serialize_form_urlencoded(pairs), data["searchParams"].get<std::string>());
  }
  // The serialisation is a fixed point of the parser.
  const auto reparsed = Url::parse(url->href());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(reparsed->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return "case_" + std::to_string(info.param.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UrlTestData);

// Counts the data cases as they finish, for the one-line report.
class Tally : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& info) override {
    if (std::string_view(info.test_suite_name()) != "Wpt/UrlTestData") return;
    if (info.result()->Passed()) ++passed_;
  }
  std::size_t passed() const { return passed_; }

 private:
  std::size_t passed_ = 0;
};

}  // namespace
}  // namespace tamsel::url

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto* tally = new tamsel::url::Tally;  // owned by gtest's listener list
  testing::UnitTest::GetInstance()->listeners().Append(tally);
  const int status = RUN_ALL_TESTS();

  const std::string line = "urltestdata.json: " + std::to_string(tally->passed()) + "/" +
                           std::to_string(tamsel::url::kExpectedCases) + " passed";
  std::cout << line << "\n";
  const std::filesystem::path report(TAMSEL_URL_REPORT);
  std::error_code ignored;
  std::filesystem::create_directories(report.parent_path(), ignored);
  std::ofstream(report) << line << "\n";
  return status;
}
