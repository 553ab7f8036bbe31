// opengl_backend: the OpenGL back end's entry points, installed into the
// hardware rasterizer layer (hardware_rasterizer.h) of the renderer, and
// the detail maps' hooks (their textures are preallocated textures of the
// map's cache; detail texturing follows the active screen's code and its
// landscape-textures preference).
#pragma once

// Once at start, by the program (and by tests): from then on a screen of
// rasterizer code 4 draws through OpenGL.
void install_opengl_back_end(void);
