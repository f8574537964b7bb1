// What every web view host takes from the context and the pipeline.
#include <gtest/gtest.h>

#include <string>

#include "core/config/context.hpp"
#include "core/ipc/call_pipeline.hpp"
#include "core/main/page_supply.hpp"

namespace tamsel::shell {
namespace {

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

  const auto index = pages.serve_local_page("/");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->mime_type, "text/html");
  EXPECT_FALSE(index->body.empty());
}

TEST(PageSupply, TheCallSinkHandsCallsToThePipeline) {
  const auto context = config::assemble_context().value();
  bool dispatched = false;
  ipc::CallPipeline pipeline(
      context.invoke_key, context.grants,
      [&dispatched](ipc::CommandCall&) { return dispatched = true; }, nullptr);
  struct NoWebView : ipc::CallingWebView {
    bool is_window_own_webview() const override { return true; }
    Result<void> request_print() override { return {}; }
  } web_view;
  ipc::CallRequest call;
  call.command = "list_printers";
  call.invoke_key = context.invoke_key;
  call.window_label = "main";
  call.webview_label = "main";
  call.origin = {.local = true, .page_url = "local"};
  call_sink_to(pipeline)(std::move(call), web_view, [](ipc::Answer) {});
  EXPECT_TRUE(dispatched);
}

}  // namespace
}  // namespace tamsel::shell
