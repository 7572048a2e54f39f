#pragma once
// How screens reach the one start-up probe of the run: the application implements this
// interface and hands it to the screens it opens (ShellServices), so screens do not depend
// on the application shell's header.
#include <functional>

#include "logic/env_probe.hpp"

namespace velmora::screens {

using ProbeCallback = std::function<void(const env_probe::ProbeResult&)>;

class ProbeSource {
  public:
    virtual ~ProbeSource() = default;
    // Call on the UI thread. Hands the run's one ProbeResult to `done`, always later on
    // the UI thread (never from inside this call), on the next turn of the loop when the
    // probe has finished already. The probe runs at most once per run; every caller
    // receives the same result. A caller that may be gone by then guards its callback.
    virtual void get_probe(ProbeCallback done) = 0;
};

}  // namespace velmora::screens
