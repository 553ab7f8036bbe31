// render_registration: the renderer's procedures in the world's renderer
// slots (src/world/services_renderer.h). The program calls it once at start,
// before the world starts the renderer; the media coverage slots stay the
// world's own.
#pragma once

void register_render_with_world(void);
