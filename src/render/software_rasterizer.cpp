// software_rasterizer: the software back end's drawing operations (see the
// header).
#include "software_rasterizer.h"

const rasterization_procs *get_rasterization_procs(int16_t)
{
	return nullptr;
}
