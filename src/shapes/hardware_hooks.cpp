// hardware_hooks: the table of renderer entry points and its null back end.
// See hardware_hooks.h.

#include "hardware_hooks.h"

#include "errors.h"

namespace {

// Has static storage, so every slot and count is zero before any call; procs() relies on this to
// notice that nothing is installed yet.
struct hardware_hooks_globals_record
{
	hardware_hook_procs procs; // the installed back end (the null one until the renderer installs its own)
	hardware_hook_counts counts; // what the null back end saw since the last reset
};

hardware_hooks_globals_record hardware_hooks_globals;

// Records the call and ignores the colour table. A null rectangle or point leaves the value of an
// earlier call in place, so read those fields only after a call that passed them.
void null_copy_bitmap(bitmap_data *destination, const bitmap_data *source, const void *, const rectangle2d *source_rectangle,
	const point2d *destination_point, uint16_t transparency)
{
	hardware_hook_counts &c = hardware_hooks_globals.counts;
	++c.copy_bitmap;
	c.last_destination = destination;
	c.last_source = source;
	if (source_rectangle) c.last_rectangle = *source_rectangle;
	if (destination_point) c.last_points[0] = *destination_point;
	c.last_transparency = transparency;
}

void null_draw_line(bitmap_data *destination, uint32_t pixel, const point2d *p0, const point2d *p1)
{
	hardware_hook_counts &c = hardware_hooks_globals.counts;
	++c.draw_line;
	c.last_destination = destination;
	c.last_pixel = pixel;
	if (p0) c.last_points[0] = *p0;
	if (p1) c.last_points[1] = *p1;
}

void null_fill_rectangle(bitmap_data *destination, uint32_t pixel, int16_t left, int16_t right, int16_t top, int16_t bottom)
{
	hardware_hook_counts &c = hardware_hooks_globals.counts;
	++c.fill_rectangle;
	c.last_destination = destination;
	c.last_pixel = pixel;
	// The arguments arrive as left, right, top, bottom but the initialiser takes top, left,
	// bottom, right: a call with 10, 50, 20, 40 stores {20, 10, 40, 50}.
	c.last_rectangle = {top, left, bottom, right};
}

// Only the vertex count is kept; the vertices themselves are never read.
void null_fill_polygon(bitmap_data *destination, uint32_t pixel, const point2d *, int16_t vertex_count)
{
	hardware_hook_counts &c = hardware_hooks_globals.counts;
	++c.fill_polygon;
	c.last_destination = destination;
	c.last_pixel = pixel;
	c.last_vertex_count = vertex_count;
}

// The glyph index and atlas arguments are dropped. The colour lands in last_pixel and the position
// in last_points[0], slots shared with the other drawing calls, so they describe whichever call
// wrote them last.
void null_draw_character(bitmap_data *destination, int16_t, uint32_t color, int16_t x, int16_t y, int16_t, int16_t, int16_t, int16_t)
{
	hardware_hook_counts &c = hardware_hooks_globals.counts;
	++c.draw_character;
	c.last_destination = destination;
	c.last_pixel = color;
	c.last_points[0] = {x, y};
}

bool null_requires_square_textures(void)
{
	return false;
}

// Without a hardware rasterizer there is no hardware shading format.
void null_get_shapes_bit_depth_and_encoding(int16_t *bit_depth, int16_t *encoding)
{
	// Counted even when both out-arguments are null.
	++hardware_hooks_globals.counts.get_shapes_bit_depth_and_encoding;
	if (bit_depth) *bit_depth = NONE;
	if (encoding) *encoding = NONE;
}

// Positional: the order must follow the fields of hardware_hook_procs. Each slot has its own
// signature, so two swapped entries do not compile.
constexpr hardware_hook_procs null_procs = {null_copy_bitmap, null_draw_line, null_fill_rectangle, null_fill_polygon,
	null_draw_character, null_requires_square_textures, null_get_shapes_bit_depth_and_encoding};

// Testing one slot is enough, because hardware_hooks_install refuses a table with any slot empty.
// Every wrapper below fetches its entry through here, which makes the first drawing call work
// without any set-up.
const hardware_hook_procs &procs()
{
	// Zero-initialised globals mean "not installed yet": the null back end.
	if (!hardware_hooks_globals.procs.copy_bitmap) hardware_hooks_globals.procs = null_procs;
	return hardware_hooks_globals.procs;
}

} // namespace

// Copies the table, so the caller's own may go away afterwards. The counts are not cleared here.
bool hardware_hooks_install(const hardware_hook_procs *p)
{
	bool complete = p && p->copy_bitmap && p->draw_line && p->fill_rectangle && p->fill_polygon && p->draw_character &&
		p->requires_square_textures && p->get_shapes_bit_depth_and_encoding;
	vassert(complete, "hardware drawing hooks must fill every slot");
	// Repeats the test so that an incomplete table is turned down even where the assertion
	// returns.
	if (!complete) return false;
	hardware_hooks_globals.procs = *p;
	return true;
}

void hardware_hooks_reset(void)
{
	hardware_hooks_globals.procs = null_procs;
	hardware_hooks_globals.counts = hardware_hook_counts{};
}

// Points at the live record, not a snapshot: later null calls and hardware_hooks_reset show
// through the same pointer. While another table is installed the null functions are not reached
// through the wrappers, so the counts stand still.
const hardware_hook_counts *hardware_hooks_null_counts(void)
{
	return &hardware_hooks_globals.counts;
}

// The table is looked up on every call, so a newly installed back end takes effect with the next
// one.
void copy_bitmap_hardware(bitmap_data *destination, const bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const point2d *destination_point, uint16_t transparency)
{
	procs().copy_bitmap(destination, source, source_color_table, source_rectangle, destination_point, transparency);
}

void draw_line_hardware(bitmap_data *destination, uint32_t pixel, const point2d *p0, const point2d *p1)
{
	procs().draw_line(destination, pixel, p0, p1);
}

void fill_rectangle_hardware(bitmap_data *destination, uint32_t pixel, int16_t left, int16_t right, int16_t top, int16_t bottom)
{
	procs().fill_rectangle(destination, pixel, left, right, top, bottom);
}

void fill_polygon_hardware(bitmap_data *destination, uint32_t pixel, const point2d *vertices, int16_t vertex_count)
{
	procs().fill_polygon(destination, pixel, vertices, vertex_count);
}

void draw_character_to_hardware_frame_buffer(bitmap_data *destination, int16_t character, uint32_t color, int16_t x, int16_t y,
	int16_t atlas_x, int16_t atlas_y, int16_t width, int16_t height)
{
	procs().draw_character(destination, character, color, x, y, atlas_x, atlas_y, width, height);
}

bool rasterizer_requires_square_textures(void)
{
	return procs().requires_square_textures();
}

void get_shapes_bit_depth_and_encoding_hardware(int16_t *bit_depth, int16_t *encoding)
{
	procs().get_shapes_bit_depth_and_encoding(bit_depth, encoding);
}
