// world_effect_stages: the world's local effects as stages of the frame's
// scene (media surface effects, splashes, local projectile groups).
#pragma once

// Puts the three stages into the scene's table (the renderer's start-up).
void register_world_effect_stages(void);
