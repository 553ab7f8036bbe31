// shell_input_private: what the action queue and the device layer share.
#pragma once

#include <cstdint>
#include <mutex>

#include "input_definitions.h"

// The one lock of the ring, the wheel accumulator, zoom_hold and the live
// wheel control's action bit.
std::mutex &input_lock(void);
// Ticks left of a wheel zoom: under the input lock.
int32_t &input_zoom_hold(void);
// Whether a control of the live definition is active now; under the input lock.
bool test_control_definition(control_definition *control);
bool key_does_not_repeat(int16_t code);
