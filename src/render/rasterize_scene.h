// rasterize_scene: the last stage of a frame.
//
// Draws a prepared frame with the back end that matches the destination:
// a hardware frame-buffer encoding (13-17) goes to the hardware back end
// (rasterize_scene_hardware, render_services.h, registered by the OpenGL
// back end), any other to the software passes. Then every back end's text
// rectangles, the frame count for the frame-rate display, and the
// post-rasterization effects (unless the view omits them). The same module
// sets the rasterizer up for each map and releases it after.
//
// State: the post-effect table (filled at start, never emptied, sorted
// highest priority first) lives for the run; `rasterizer_initialized` of
// the active screen is set from a successful map start to its disposal.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

enum
{
	MAXIMUM_NUMBER_OF_REGISTERED_POST_EFFECTS = 8
};

typedef void (*postrasterization_effect_proc)(view_data *view);

struct post_effect
{
	int32_t priority;
	postrasterization_effect_proc function_pointer;
};

// Adds a post effect (at most 8; a ninth is refused after its log line).
// Returns the priority.
int32_t register_postrasterization_effect(int32_t priority, postrasterization_effect_proc procedure);
// effect2's priority minus effect1's: higher priorities sort first.
int compare_post_effects(const void *effect1, const void *effect2);

void rasterize_scene(view_data *view, render_surface_list *surfaces);
void rasterize_scene_software(view_data *view, render_surface_list *surfaces);
void rasterize_text_rectangles(view_data *view, render_surface **rectangles, int32_t count);

void initialize_rasterizer(void);
bool initialize_rasterizer_for_new_map(void);
void dispose_rasterizer_from_old_map(void);
