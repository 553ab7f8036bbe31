// render_memory: the per-frame render memory pool.
//
// Every surface, vertex and table of a frame comes from one block: a bump
// allocation moves the top up (aligned to 8 bytes), a temporary is taken
// below the end without moving anything and is valid until the next
// temporary, and nothing is freed singly. new_render_scene (called by the
// frame's mesh region) grows the pool when the region needs more and resets
// the top to the start, which ends every pointer of the previous frame; the
// frame number changes with every reset. A bump never reaches into the last
// temporary: bumps are bounded by its start.
//
// Exhaustion ends the program: "Out of render memory!" as an out-of-memory
// error (status 8), and exit(-1) should the error manager return.
//
// Lifetime: the pool is made at start (initialize_render_memory_pool) and
// lives for the run; it never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render_surfaces.h"

// The per-cell need of a full-detail region on this build: a vertex slot, a
// vertex, and two landscape triangles each with its sort pointer and its
// share of the sort scratch (three 32-bit words in the depth sort, three
// pointer-sized words in the texture sort).
constexpr size_t RENDER_MEMORY_PER_SURFACE
	= sizeof(render_triangle) + sizeof(render_surface *) + 3 * sizeof(uint32_t) + 3 * sizeof(void *);
constexpr size_t RENDER_MEMORY_PER_CELL = sizeof(render_vertex *) + sizeof(render_vertex) + 2 * RENDER_MEMORY_PER_SURFACE;
// The pool's start size and the allowance above the per-cell need: 2 MiB and
// 1 MiB for 144 bytes a cell with 4-byte pointers, scaled by this build's
// per-cell need.
constexpr size_t RENDER_MEMORY_POOL_SIZE = (size_t(2097152) * RENDER_MEMORY_PER_CELL / 144 + 7) & ~size_t(7);
constexpr size_t RENDER_MEMORY_ALLOWANCE = size_t(1048576) * RENDER_MEMORY_PER_CELL / 144;
constexpr size_t RENDER_MEMORY_ALIGNMENT = 8;

// Once at start; a failed allocation is an out-of-memory error (ends the program).
void initialize_render_memory_pool(void);

// Grows the pool to cell_count x RENDER_MEMORY_PER_CELL + RENDER_MEMORY_ALLOWANCE
// when smaller (doubling), resets the top and returns the pool's start.
void *new_render_scene(int32_t cell_count);

// size bytes from the top (aligned to 8); ends the program when the pool is exhausted.
void *render_malloc(size_t size);
template <typename T>
T *render_new(size_t count = 1)
{
	return static_cast<T *>(render_malloc(sizeof(T) * count));
}

// size bytes ending at the pool's end, valid until the next call.
void *render_temporary(size_t size);

[[noreturn]] void render_malloc_fail(void);

size_t render_memory_used(void);
size_t render_memory_size(void);
// Changes at every reset (0 before the first frame).
uint32_t render_frame_number(void);
