#include "core/config/stack_thread.hpp"
#include "core/text/concat.hpp"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace tamsel::config {
namespace {

unsigned __stdcall run_work(void* argument) {
  (*static_cast<std::move_only_function<void()>*>(argument))();
  return 0;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes,
                                      std::move_only_function<void()> work) {
  if (stack_bytes > UINT_MAX) return fail(text::concat("stack size ", stack_bytes, " refused"));
  // The size is reserved, not committed: pages are committed as the stack grows, as on Linux.
  const std::uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_work, &work,
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return fail(text::concat("thread not created: ", std::strerror(errno)));
  // `work` lives on this frame until the thread has ended.
  const auto handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return {};
}

}  // namespace tamsel::config
