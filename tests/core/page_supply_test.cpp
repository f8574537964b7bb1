// What every web view host takes from the context and the pipeline.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/main/instance_guard.hpp"
#include "core/main/page_supply.hpp"
#include "core/main/url_launcher.hpp"
#include "test_doubles.hpp"

namespace tamsel::shell {
namespace {

// The first page script becomes the global API script; the rest are joined in order, with nothing
// between them, into the URL launcher script.
TEST(PageSupply, TakesThePagesScriptsKeyAndIconFromTheContext) {
  auto sources = config::built_in_sources();
  sources.page_scripts = {"global();", "launcher();", "more();"};
  sources.load_window_icon = [] {
    return config::WindowIcon{.rgba = {1, 2, 3, 4}, .width = 1, .height = 1};
  };
  const auto context = config::assemble_context(sources).value();
  const PageSupply pages = page_supply_from(context);

  EXPECT_EQ(pages.global_api_script, "global();");
  EXPECT_EQ(pages.url_launcher_script, "launcher();more();");
  EXPECT_EQ(pages.invoke_key, context.invoke_key);
  EXPECT_EQ(pages.identifier, context.identity.identifier);
  ASSERT_TRUE(pages.window_icon);
  EXPECT_EQ(pages.window_icon->width, 1U);

  // The supply serves local pages itself, and "/" gives a non-empty HTML page.
  const auto index = pages.serve_local_page("/");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->mime_type, "text/html");
  EXPECT_FALSE(index->body.empty());
}

// A backend that keeps what run() handed it.
class RecordingHost final : public SuppliedHost {
 public:
  std::optional<PageSupply> pages;
  CallSink calls;

  // Returns 7 so the test can see that run passes the backend's result back unchanged.
  std::expected<int, HostFailure> run_with(PageSupply supplied, CallSink sink, InstanceGuard&,
                                           UrlLauncher&, SetupStep) override {
    pages = std::move(supplied);
    calls = std::move(sink);
    return 7;
  }
  Result<void> create_window(const WindowSettings&) override { return {}; }
};

// Lets run proceed as the primary instance without any hand-over.
struct NoGuard final : InstanceGuard {
  Result<Role> acquire(const HandOver&, HandOverCallback) override { return Role::kPrimary; }
};
struct NoLauncher final : UrlLauncher {
  void open(std::string_view) override {}
};

TEST(SuppliedHost, RunHandsTheBackendTheSupplyAndASinkIntoThePipeline) {
  const auto context = config::assemble_context().value();
  bool dispatched = false;
  ipc::CallPipeline pipeline(
      context.invoke_key, context.grants,
      [&dispatched](ipc::CommandCall&) { return dispatched = true; }, nullptr);
  RecordingHost host;
  NoGuard guard;
  NoLauncher launcher;
  // run builds the supply from the context, passes it and a sink into the pipeline to run_with,
  // and returns run_with's value.
  EXPECT_EQ(host.run(context, guard, launcher, pipeline, nullptr), 7);
  ASSERT_TRUE(host.pages);
  EXPECT_EQ(host.pages->invoke_key, context.invoke_key);

  // A call sent into the captured sink reaches the pipeline, whose dispatch callback sets
  // dispatched once the call passes its checks.
  ipc::CallRequest call;
  call.command = "list_printers";
  call.invoke_key = context.invoke_key;
  call.window_label = "main";
  call.webview_label = "main";
  call.origin = {.local = true, .page_url = "local"};
  call.call_id = "supply-call-0001";
  testing::FakeWebView web_view;
  host.calls(std::move(call), web_view, [](ipc::Answer) {});
  EXPECT_TRUE(dispatched);
}

}  // namespace
}  // namespace tamsel::shell
