/*
 * Runs a context builder on its own thread and turns each outcome into a ContextResult. The Job on
 * the caller's stack carries the function in and the context out; the join keeps it alive long
 * enough and makes the result visible to the caller.
 */
#include "context_thread.hpp"

#include <pthread.h>

#include <exception>

namespace tarvik {
namespace {

struct Job {
    AppContext (*build)();
    std::optional<AppContext> context;
};

struct ThreadAttributes {
    pthread_attr_t value{};
    // Declared after value, which it initialises; the destructor uses it to destroy only
    // attributes that were set up.
    int init_error = pthread_attr_init(&value);
    ThreadAttributes() = default;
    ~ThreadAttributes() {
        if (init_error == 0) pthread_attr_destroy(&value);
    }
    ThreadAttributes(const ThreadAttributes &) = delete;
    ThreadAttributes &operator=(const ThreadAttributes &) = delete;
};

void *build_context(void *data) {
    auto *job = static_cast<Job *>(data);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        job->context = job->build();
    } catch (...) {
        // An exception must not leave a thread's start function, as that would end the program. An
        // empty context reports the failure instead.
        job->context.reset();
    }
    return nullptr;
}

}  // namespace

ContextResult build_context_on_thread(AppContext (*build)()) {
    ThreadAttributes attributes;
    if (attributes.init_error != 0) {
        return ThreadStartFailed{attributes.init_error};
    }
    if (const int error = pthread_attr_setstacksize(&attributes.value, context_thread_stack); error != 0) {
        return ThreadStartFailed{error};
    }
    Job job{build, std::nullopt};
    pthread_t thread;
    // pthread calls return the error number directly and do not set errno, so it is passed on as
    // it is.
    if (const int error = pthread_create(&thread, &attributes.value, &build_context, &job); error != 0) {
        return ThreadStartFailed{error};
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        return ContextBuildFailed{};
    }
    return *job.context;
}

}  // namespace tarvik
