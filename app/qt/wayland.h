// What the program asks of a Wayland compositor before Qt connects to it.
#pragma once

namespace framework::wayland {

/// The largest scale of the compositor's outputs; 0 when no compositor answers.
int LargestOutputScale();

} // namespace framework::wayland
