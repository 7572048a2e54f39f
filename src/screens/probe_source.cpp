/*
 * Finds the probe interface by casting the application; null gives null.
 */
#include "screens/probe_source.hpp"

#include "tui/app.hpp"

namespace velmora::screens {

ProbeSource* probe_source_of(tui::App* app) {
    return dynamic_cast<ProbeSource*>(app);
}

}  // namespace velmora::screens
