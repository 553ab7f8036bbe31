// Geometries come in plugins from other players: any geometry the loader
// accepts is drawn from any camera without reading or writing outside its
// tables or the renderer's scratch. The camera, the model's place and
// orientation and whether it is drawn as a reflection come from a hash of
// the input, so every geometry meets many cameras.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmaps.h"
#include "geometry.h"
#include "mesh_region.h"
#include "model_surfaces.h"
#include "render.h"
#include "render_memory.h"
#include "render_services.h"
#include "world_math.h"

namespace
{

// A linear congruential generator seeded with the input's hash, so the same bytes give the same
// scene and a failure can be repeated.
struct hashed_reader
{
	uint64_t state;
	uint32_t next(void)
	{
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		// The low bits of such a generator repeat after short cycles, so only the top 31 of the 64
		// bits are returned.
		return uint32_t(state >> 33);
	}
	// Both ends are included: range(-1, 1) takes next() % 3, which is 0 to 2, and returns -1 to 1.
	int32_t range(int32_t low, int32_t high) { return low + int32_t(next() % uint32_t(high - low + 1)); }
	int16_t short_range(int16_t low, int16_t high) { return int16_t(range(low, high)); }
};

struct fuzz_screen
{
	bitmap_data *screen = nullptr;
	// One span for each of the region's rows, 0 to 63; the region borrows this array, so it must
	// outlive every draw.
	std::vector<mesh_span> spans = std::vector<mesh_span>(64, mesh_span{0, 63});
	fuzz_screen()
	{
		initialize_world();
		render_screen_services services = {};
		// The bounds must agree with the 320 by 240 bitmap below and with the resolution set in
		// the view.
		services.get_active_screen_bounds = [](rectangle2d *bounds) { *bounds = {0, 0, 240, 320}; };
		register_render_screen_services(&services);
		screen = new_bitmap(320, 240, 0, _32bit_encoding, 0);
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static fuzz_screen fuzz;
	if (size > (1 << 20)) return 0;
	const std::vector<uint8_t> bytes(data, data + size);
	geometry_definition definition;
	geometry_data geometry;
	if (!decode_geometry_tag(bytes.data(), int32_t(bytes.size()), &definition, &geometry)) return 0;

	// The 64-bit FNV-1a hash: exclusive or first, then the multiplication.
	uint64_t hash = 14695981039346656037ull;
	for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
	hashed_reader random = {hash};

	new_render_scene(0);
	view_data view = {};
	view.screen = fuzz.screen;
	view.tan_half_fov = 1;
	view.resolution_width = 320;
	view.resolution_height = 240;
	view.half_resolution_width = 160;
	view.half_resolution_height = 120;
	view.rasterizer_code = _rasterizer_software;
	// Braced lists are evaluated left to right, so the draws are taken in a fixed order. Adding or
	// moving a draw changes the scene that every stored input produces.
	view.location.position = {random.range(-4096, 36864), random.range(-4096, 36864), random.range(-2048, 8192)};
	view.location.yaw = angle(random.next());
	view.location.pitch = angle(random.range(-8192, 8192));
	update_view_data(&view);
	render_surface_list list;
	view.main_surface_list = new_surface_list(&list);

	mesh_region region = {};
	region.y0 = 0;
	region.y1 = 63;
	region.spans = fuzz.spans.data();

	render_geometry_material materials[MAXIMUM_MATERIALS_PER_GEOMETRY];
	// Every entry is filled, whatever the geometry uses, so the number of draws taken here doesn't
	// depend on the input.
	for (render_geometry_material &material : materials) material = {0, int16_t(random.range(-1, 1)), int16_t(random.range(-1, 3))};
	const world_point3d origin = {random.range(0, 32767), random.range(0, 32767), random.range(-1024, 4096)};
	const world_vector3d forward = {random.short_range(-16384, 16384), random.short_range(-16384, 16384), random.short_range(-4096, 4096)};
	// The last component is at least 8192 while the others stay within 4096, so this vector is
	// never zero. It is drawn apart from forward, so the two need not be at right angles.
	const world_vector3d up = {random.short_range(-4096, 4096), random.short_range(-4096, 4096), random.short_range(8192, 16384)};
	const int16_t s = random.short_range(GEOMETRY_NORMAL_SCALE / 2, GEOMETRY_MAXIMUM_SCALE);
	const world_vector3d scale = {s, s, s};
	const bool reflection = random.next() & 1;
	render_geometry(&view, &region, 0, &definition, &geometry, materials, &origin, &up, &forward, &scale, reflection,
		uint16_t(random.next()));

	// every surface made is a model triangle whose corners came from the pool
	for (const render_surface *surface = list.first_surface; surface; surface = surface->next_surface)
	{
		// The subtype has to be checked before the cast, which is valid only for a model triangle.
		if (render_surface_subtype(surface) != _surface_subtype_model_triangle) __builtin_trap();
		const render_model_triangle *triangle = reinterpret_cast<const render_model_triangle *>(surface);
		if (triangle->triangle_index >= geometry.surfaces.size()) __builtin_trap();
		for (const render_corner &corner : triangle->corners)
			if (!corner.vertex) __builtin_trap();
	}
	return 0;
}
