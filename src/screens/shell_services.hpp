#pragma once
// What the application shell offers the screens it opens. The shell hands it to its first
// screen and each screen hands it on to those it opens, so no screen needs the shell's
// type or a cast of its application. An absent service (a bare application in tests, the
// backups application) leaves the screen with its defaults: no probe, nothing saved.
#include "screens/form_listener.hpp"
#include "screens/probe_source.hpp"

namespace velmora::screens {

struct ShellServices {
    ProbeSource* probe = nullptr;
    ConfirmedFormListener* confirmed_form = nullptr;
};

}  // namespace velmora::screens
