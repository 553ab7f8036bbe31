// hardware_rasterizer: the layer between the renderer, the bitmap drawing,
// the dialogs and the shell on one side and the hardware back ends on the
// other.
//
// Every operation chooses the back end by the active screen's rasterizer
// code (or, drawing into a bitmap, by its encoding). Only the OpenGL code
// (4) has a back end, which vael_render_gl installs; any other code logs
// "halt" and answers the neutral value.
#pragma once

#include <cstdint>

// The OpenGL device's record (the device's extra data), filled by the
// OpenGL back end's device query.
struct device_info_opengl
{
	uint32_t opengl_version; // major in the high 16 bits, minor in the low 16
	bool opengl2_device; // version 2.0 or later
	char renderer[64];
	char vendor[64];
};
