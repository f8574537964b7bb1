/*
 * Runs the work on a new POSIX thread created with the requested stack size and blocks on a join
 * until it ends. The thread receives only the address of the caller's function object, so the join
 * is what keeps that object valid while it runs.
 */
#include "core/config/stack_thread.hpp"
#include "core/text/concat.hpp"

#include <pthread.h>

#include <cstring>

namespace tamsel::config {
namespace {

void* run_work(void* argument) {
  (*static_cast<std::move_only_function<void()>*>(argument))();
  return nullptr;
}

// Destroys the attributes on every path out of the function.
class ThreadAttributes {
 public:
  // Whether initialisation succeeded is remembered, so the destructor destroys only attributes
  // that were initialised.
  ThreadAttributes() : initialised_(pthread_attr_init(&attributes_) == 0) {}
  ~ThreadAttributes() {
    if (initialised_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  bool initialised() const { return initialised_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  bool initialised_ = false;
};

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes,
                                      std::move_only_function<void()> work) {
  ThreadAttributes attributes;
  if (!attributes.initialised()) return fail("thread attributes could not be initialised");
  // pthread_attr_setstacksize returns its error number instead of setting errno, so that number
  // goes to strerror; a size below the system minimum is refused this way.
  if (const int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
    return fail(text::concat("stack size ", stack_bytes, " refused: ", std::strerror(error)));
  }
  pthread_t thread{};
  if (const int error = pthread_create(&thread, attributes.get(), &run_work, &work); error != 0) {
    return fail(text::concat("thread not created: ", std::strerror(error)));
  }
  // `work` lives on this frame until the thread has ended.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tamsel::config
