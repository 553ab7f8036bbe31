// render_memory: the per-frame render memory pool (see the header).
#include "render_memory.h"

#include <cstdlib>

#include "cseries.h"
#include "errors.h"

// Lives for the run; the top and the temporary's start are per frame.
struct render_memory_globals
{
	uint8_t *pool; // start
	size_t size;
	uint8_t *end;
	uint8_t *top; // the next free byte
	uint8_t *temporary; // the last temporary's start (the end when none)
	uint32_t frame_number;
};

static render_memory_globals render_memory_globals;

// Keeps the pool's end on an alignment step from its start; doubling the size preserves that.
static_assert(RENDER_MEMORY_POOL_SIZE % RENDER_MEMORY_ALIGNMENT == 0);

// An out-of-memory error ends the program through the error manager.
[[noreturn]] static void render_memory_fatal(void)
{
	// The exit below keeps the noreturn promise should handle_error come back.
	handle_error();
	exit(_error_out_of_memory);
}

void initialize_render_memory_pool(void)
{
	auto &globals = render_memory_globals;
	// A second call changes nothing, so new_render_scene may also make the pool on demand.
	if (globals.pool) return;
	globals.pool = static_cast<uint8_t *>(malloc(RENDER_MEMORY_POOL_SIZE));
	if (!globals.pool)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "unable to allocate %d bytes for render_memory_pool", int(RENDER_MEMORY_POOL_SIZE));
		render_memory_fatal();
	}
	globals.size = RENDER_MEMORY_POOL_SIZE;
	globals.end = globals.pool + globals.size;
	globals.top = globals.pool;
	globals.temporary = globals.end;
}

void *new_render_scene(int32_t cell_count)
{
	auto &globals = render_memory_globals;
	if (!globals.pool) initialize_render_memory_pool();
	// A negative cell count is treated as 0, which still leaves the allowance.
	size_t needed = size_t(cell_count > 0 ? cell_count : 0) * RENDER_MEMORY_PER_CELL + RENDER_MEMORY_ALLOWANCE;
	if (globals.size < needed)
	{
		// Doubles until it fits: a size of 2 MiB with 5 MiB needed goes to 4, then 8.
		size_t size = globals.size;
		while (size < needed) size *= 2;
		uint8_t *pool = static_cast<uint8_t *>(realloc_pointer(globals.pool, size));
		if (!pool)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "unable to allocate %d bytes for render_memory_pool", int(size));
			render_memory_fatal();
		}
		globals.pool = pool;
		globals.size = size;
		globals.end = pool + size;
	}
	// Reset on every call, grown or not; after growth the old top and temporary would point into
	// the former block.
	globals.top = globals.pool;
	globals.temporary = globals.end;
	globals.frame_number++;
	return globals.pool;
}

void *render_malloc(size_t size)
{
	auto &globals = render_memory_globals;
	// Rounds up to the alignment: 13 becomes 16, 16 stays 16. A size near the type's maximum wraps
	// to a small number, which the rounded < size test catches. Size 0 returns the top without
	// moving it.
	size_t rounded = (size + RENDER_MEMORY_ALIGNMENT - 1) & ~(RENDER_MEMORY_ALIGNMENT - 1);
	// With >= a request that would exactly fill the gap fails too, so the top stays below the
	// temporary's start.
	if (!globals.pool || rounded < size || rounded >= size_t(globals.temporary - globals.top)) render_malloc_fail();
	uint8_t *record = globals.top;
	globals.top += rounded;
	return record;
}

void *render_temporary(size_t size)
{
	auto &globals = render_memory_globals;
	// Tested before the subtraction below, so that end - size cannot fall under the top.
	if (!globals.pool || size > size_t(globals.end - globals.top)) render_malloc_fail();
	// Rounds the start down: 13 bytes below an end at offset 1000 give 987, then 984. Measuring
	// from the end, not from the last temporary, is what makes each call overwrite the one before.
	uintptr_t start = uintptr_t(globals.end - size) & ~uintptr_t(RENDER_MEMORY_ALIGNMENT - 1);
	if (start < uintptr_t(globals.top)) render_malloc_fail();
	globals.temporary = reinterpret_cast<uint8_t *>(start);
	return globals.temporary;
}

void render_malloc_fail(void)
{
	error_message(_error_out_of_memory, VAEL_HERE, "Out of render memory!");
	handle_error();
	exit(-1);
}

size_t render_memory_used(void)
{
	// Counts bump allocations only, not the temporary.
	return size_t(render_memory_globals.top - render_memory_globals.pool);
}

size_t render_memory_size(void)
{
	return render_memory_globals.size;
}

uint32_t render_frame_number(void)
{
	return render_memory_globals.frame_number;
}
