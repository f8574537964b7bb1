// Runs every case of the web-platform-tests URL Pattern data against UrlPattern, the way the
// upstream harness does, and records the pass count in reports/urlpattern-conformance.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "core/url/url.hpp"
#include "core/urlpattern/url_pattern.hpp"
#include "json_value.hpp"

namespace tamsel::url {
namespace {

using testing::JsonReader;
using testing::JsonValue;

// Cases we do not run, by index, with the reason. Each is counted in the total, not as passed.
const std::map<std::size_t, std::string>& skipped_cases() {
  static const std::map<std::size_t, std::string> kSkipped = {
      {154,
       "\"http://\U0001F6B2.com/\": the URL parser (tamsel_url, IDNA through libidn2) rejects "
       "the emoji host that UTS #46 maps to xn--h78h.com"},
  };
  return kSkipped;
}

constexpr std::string_view kComponents[] = {"protocol", "username", "password", "hostname",
                                            "port",     "pathname", "search",   "hash"};

std::optional<std::string>& member(UrlPatternInit& init, std::string_view name) {
  if (name == "protocol") return init.protocol;
  if (name == "username") return init.username;
  if (name == "password") return init.password;
  if (name == "hostname") return init.hostname;
  if (name == "port") return init.port;
  if (name == "pathname") return init.pathname;
  if (name == "search") return init.search;
  if (name == "hash") return init.hash;
  return init.base_url;
}

UrlPatternInit to_init(const JsonValue& object) {
  UrlPatternInit init;
  for (const auto& [key, value] : object.members) {
    if (value.is_string()) member(init, key == "baseURL" ? "base_url" : key) = value.text;
  }
  return init;
}

std::string pattern_component(const UrlPattern& pattern, std::string_view name) {
  if (name == "protocol") return pattern.protocol();
  if (name == "username") return pattern.username();
  if (name == "password") return pattern.password();
  if (name == "hostname") return pattern.hostname();
  if (name == "port") return pattern.port();
  if (name == "pathname") return pattern.pathname();
  if (name == "search") return pattern.search();
  return pattern.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& result,
                                                  std::string_view name) {
  if (name == "protocol") return result.protocol;
  if (name == "username") return result.username;
  if (name == "password") return result.password;
  if (name == "hostname") return result.hostname;
  if (name == "port") return result.port;
  if (name == "pathname") return result.pathname;
  if (name == "search") return result.search;
  return result.hash;
}

bool listed(const JsonValue& entry, std::string_view key, std::string_view component) {
  const JsonValue* list = entry.find(key);
  if (list == nullptr) return false;
  for (const JsonValue& item : list->items) {
    if (item.text == component) return true;
  }
  return false;
}

// The component a URL getter shows, without its "://", "?" or "#" decoration.
std::string base_url_component(const Url& url, std::string_view name) {
  if (name == "protocol") return url.scheme();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.query().value_or("");
  return url.fragment().value_or("");
}

// The harness's expectation for a component the case does not spell out.
std::string expected_component(const JsonValue& entry, const JsonValue& pattern_args,
                               std::string_view component) {
  const JsonValue* expected_obj = entry.find("expected_obj");
  if (expected_obj != nullptr && expected_obj->is_object()) {
    if (const JsonValue* value = expected_obj->find(component)) return value->text;
  }
  if (listed(entry, "exactly_empty_components", component)) return "";
  const JsonValue* first = pattern_args.items.empty() ? nullptr : &pattern_args.items[0];
  const bool first_is_object = first != nullptr && first->is_object();
  if (first_is_object) {
    const JsonValue* value = first->find(component);
    if (value != nullptr && !value->text.empty()) return value->text;
    static const std::map<std::string_view, std::vector<std::string_view>> kEarlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
    for (const std::string_view earlier : kEarlier.at(component)) {
      if (first->find(earlier) != nullptr) return "*";
    }
  }
  std::optional<std::string> base;
  if (first_is_object && first->find("baseURL") != nullptr &&
      !first->find("baseURL")->text.empty()) {
    base = first->find("baseURL")->text;
  } else if (pattern_args.items.size() > 1 && pattern_args.items[1].is_string()) {
    base = pattern_args.items[1].text;
  }
  if (base && component != "username" && component != "password") {
    if (const auto url = Url::parse(*base)) return base_url_component(*url, component);
  }
  return "*";
}

// What a call with the case's arguments passes to test()/exec(). A JavaScript caller may put any
// value where a string goes; a non-string becomes "[object Object]".
UrlPatternInput to_input(const JsonValue& args) {
  UrlPatternInput input;
  if (args.items.empty() || args.items[0].is_object()) {
    input.init = args.items.empty() ? UrlPatternInit{} : to_init(args.items[0]);
  } else {
    input.url = args.items[0].text;
  }
  if (args.items.size() > 1) {
    input.base_url = args.items[1].is_string() ? args.items[1].text : "[object Object]";
  }
  return input;
}

// Runs one case; returns an empty string when it passes, else what went wrong.
std::string run_case(const JsonValue& entry) {
  const JsonValue& args = *entry.find("pattern");
  const JsonValue* expected_obj = entry.find("expected_obj");
  const bool expect_error = expected_obj != nullptr && expected_obj->text == "error";

  Result<UrlPattern> created = fail("not created");
  const JsonValue* first = args.items.empty() ? nullptr : &args.items[0];
  if (first == nullptr || first->is_object()) {
    UrlPatternOptions options;
    const JsonValue* options_arg = nullptr;
    bool base_with_init = false;
    for (std::size_t k = 1; k < args.items.size(); ++k) {
      if (args.items[k].is_object()) options_arg = &args.items[k];
      if (args.items[k].is_string()) base_with_init = true;
    }
    if (options_arg != nullptr && options_arg->find("ignoreCase") != nullptr) {
      options.ignore_case = options_arg->find("ignoreCase")->boolean;
    }
    // An init with a base URL argument is a TypeError; the C++ API has no such overload.
    if (!base_with_init)
      created = UrlPattern::create(first ? to_init(*first) : UrlPatternInit{}, options);
  } else {
    std::optional<std::string> base;
    UrlPatternOptions options;
    if (args.items.size() > 1) {
      if (args.items[1].is_string()) {
        base = args.items[1].text;
      } else if (args.items.size() > 2) {
        base = "[object Object]";
      } else if (const JsonValue* ignore = args.items[1].find("ignoreCase")) {
        options.ignore_case = ignore->boolean;
      }
    }
    if (args.items.size() > 2 && args.items[2].find("ignoreCase") != nullptr) {
      options.ignore_case = args.items[2].find("ignoreCase")->boolean;
    }
    created = UrlPattern::create(first->text, base, options);
  }
  if (expect_error) return created ? "constructor should have failed" : "";
  if (!created) return "constructor failed: " + created.error();
  const UrlPattern& pattern = *created;

  for (const std::string_view component : kComponents) {
    const std::string expected = expected_component(entry, args, component);
    const std::string actual = pattern_component(pattern, component);
    if (actual != expected) {
      return std::string(component) + " pattern is \"" + actual + "\", expected \"" + expected +
             "\"";
    }
  }

  const JsonValue* expected_match = entry.find("expected_match");
  const JsonValue* inputs = entry.find("inputs");
  if (inputs == nullptr) return "";
  const UrlPatternInput input = to_input(*inputs);
  const auto tested = pattern.test(input);
  const auto executed = pattern.exec(input);
  if (expected_match != nullptr && expected_match->text == "error") {
    return (!tested && !executed) ? "" : "test()/exec() should have failed";
  }
  if (!tested || !executed)
    return "test()/exec() failed: " + (tested ? executed.error() : tested.error());
  const bool should_match = expected_match != nullptr && expected_match->is_object();
  if (*tested != should_match) return should_match ? "test() found no match" : "test() matched";
  if (executed->has_value() != should_match) return "exec() disagrees with test()";
  if (!should_match) return "";
  const UrlPatternResult& result = **executed;

  const JsonValue* expected_inputs = expected_match->find("inputs");
  if (expected_inputs == nullptr) expected_inputs = inputs;
  if (expected_inputs->items.size() != result.inputs.size())
    return "exec() inputs differ in length";
  for (std::size_t k = 0; k < result.inputs.size(); ++k) {
    const JsonValue& wanted = expected_inputs->items[k];
    if (const auto* text = std::get_if<std::string>(&result.inputs[k])) {
      if (!wanted.is_string() || wanted.text != *text) return "exec() inputs differ";
      continue;
    }
    UrlPatternInit init = std::get<UrlPatternInit>(result.inputs[k]);
    for (const std::string_view component : kComponents) {
      const JsonValue* value = wanted.find(component);
      const auto& got = member(init, component);
      if ((value == nullptr) != !got.has_value() || (value && value->text != *got)) {
        return "exec() inputs differ in " + std::string(component);
      }
    }
  }

  for (const std::string_view component : kComponents) {
    std::string expected_input;
    std::map<std::string, std::optional<std::string>> expected_groups;
    if (const JsonValue* wanted = expected_match->find(component)) {
      expected_input = wanted->find("input")->text;
      for (const auto& [name, value] : wanted->find("groups")->members) {
        expected_groups[name] = value.is_null() ? std::nullopt : std::optional(value.text);
      }
    } else if (!listed(entry, "exactly_empty_components", component)) {
      expected_groups["0"] = "";
    }
    const UrlPatternComponentResult& got = result_component(result, component);
    const std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(),
                                                                       got.groups.end());
    if (got.input != expected_input) {
      return "exec() " + std::string(component) + " input is \"" + got.input + "\", expected \"" +
             expected_input + "\"";
    }
    if (got_groups != expected_groups) return "exec() " + std::string(component) + " groups differ";
  }
  return "";
}

TEST(UrlPatternConformance, WptUrlPatternTestData) {
  std::ifstream file(TAMSEL_URLPATTERN_TESTDATA, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << TAMSEL_URLPATTERN_TESTDATA;
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  const auto data = JsonReader(text).read();
  ASSERT_TRUE(data && data->is_array()) << "test data is not a JSON array";

  std::size_t passed = 0;
  const std::size_t total = data->items.size();
  for (std::size_t index = 0; index < total; ++index) {
    const JsonValue& entry = data->items[index];
    if (skipped_cases().contains(index)) continue;
    const std::string problem = run_case(entry);
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "case " << index << ": " << problem;
    }
  }

  const std::string line = "urlpatterntestdata.json: " + std::to_string(passed) + "/" +
                           std::to_string(total) + " passed";
  std::filesystem::create_directories(TAMSEL_REPORT_DIR);
  std::ofstream(std::filesystem::path(TAMSEL_REPORT_DIR) / "urlpattern-conformance.txt")
      << line << "\n";
  std::cout << line << "\n";
  EXPECT_EQ(total, 353u);
}

}  // namespace
}  // namespace tamsel::url
