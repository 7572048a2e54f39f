/*
 * Both builders end in the same aggregate; the default-host one only supplies the host and its
 * state directory, and leaves the journal null.
 */
#include "logic/run_context.hpp"

#include <utility>

#include "logic/run_lock.hpp"

namespace velmora {

RunContext context_on(Host& host, std::filesystem::path state_dir, RunCallbacks callbacks,
                      journal::Journal* journal) {
    // The host is held by reference and must outlive the context.
    return RunContext{.callbacks = std::move(callbacks),
                      .host = host,
                      .config = {},
                      .paths = {},
                      .journal = journal,
                      .cancel = nullptr,
                      .state_dir = std::move(state_dir)};
}

RunContext on_default_host(RunCallbacks callbacks) {
    Host& host = default_host();
    return context_on(host, run_lock::state_dir(host), std::move(callbacks));
}

}  // namespace velmora
