#pragma once
// Told when the configuration form has been confirmed (the keyboard layout included),
// just before the run starts. The application implements it to save the choices
// (--save-answers) and hands it to the form (ShellServices).
#include "logic/models.hpp"

namespace velmora::screens {

class ConfirmedFormListener {
  public:
    virtual ~ConfirmedFormListener() = default;
    // continue_anyway: whether the form's "Continue anyway (required)" box was checked.
    virtual void form_confirmed(const InstallConfig& config, bool continue_anyway) = 0;
};

}  // namespace velmora::screens
