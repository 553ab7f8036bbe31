// rasterizer_codes: the codes of the rasterizer back ends, shared by the
// shapes layer (which asks the active screen's code) and the renderer.
#pragma once

#include <cstdint>

enum : int16_t
{
	_rasterizer_software = 0,
	_rasterizer_direct3d,
	_rasterizer_rave,
	_rasterizer_3dfx,
	_rasterizer_opengl,
	_rasterizer_dx11,
	NUMBER_OF_RASTERIZER_CODES
};
