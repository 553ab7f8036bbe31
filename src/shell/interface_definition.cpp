// interface_definition: the 'inte' record, its accessors and the band and
// facing-arrow overlays (see the header).
#include "interface_definition.h"

#include <cstring>

#include "collections.h"
#include "definitions.h"
#include "drawing.h"
#include "errors.h"
#include "fonts.h"
#include "game_preferences.h"
#include "rasterize_scene.h"
#include "rasterizer_codes.h"
#include "render.h"
#include "render_memory.h"
#include "render_surfaces.h"
#include "selection.h"
#include "services_shell.h"
#include "shading_tables.h"

// Ties the map's interface record to the definitions engine and draws the interface's marks over
// the 3D view. Start-up registers the record's procedures and two render hooks; a map start then
// looks up the tag and keeps its index, through which the accessors reach the record. Without a
// loaded record they fall back to null, NONE or a zero colour, so callers need no separate check
// for being between maps. The render hooks ask for the current band or gesture, build plain
// rectangles or world-space polygons from it, and colour them from the interface collection.
extern constexpr byte_swap_code interface_definition_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, // collection_tag
	_begin_bs_array, MAXIMUM_NUMBER_OF_INTERFACE_FONTS, _4byte, _end_bs_array, // font_tags
	2 * 100 + 2 * MAXIMUM_NUMBER_OF_INTERFACE_FONTS + 2 + 2, // unused and the run-time fields, left as stored
	_end_bs_array};
// The sizes must add up to the whole record: 4 for the collection, 8 * 4 for the fonts, 200
// unused, 16 for the font indexes and 4 for the last two fields make 256.
static_assert(byte_swap_description_size(interface_definition_byte_swap_codes) == INTERFACE_DEFINITION_SIZE);

namespace
{

interface_definition make_default_interface_definition(void)
{
	interface_definition definition{};
	definition.collection_tag = NONE_TAG;
	// Zero is not the "no tag" value, so the slots in use are set to NONE_TAG explicitly. The two
	// spare slots stay zero.
	for (int16_t i = 0; i < NUMBER_OF_INTERFACE_FONTS_USED; ++i) definition.font_tags[i] = NONE_TAG;
	return definition;
}

const interface_definition default_interface_definition = make_default_interface_definition();

struct interface_globals_data
{
	int16_t definition_index = NONE; // the map's, NONE between maps
	// Outlives the map: disposing leaves it alone, so interface_appearance_missing still answers
	// afterwards.
	bool missing = false; // the last map start found no interface tag
};

interface_globals_data interface_globals;

definition_globals *interface_definitions(void) { return get_definition_kind(_definition_kind_interface); }

// Can return null, and the accessors rely on testing for that. The record is writable because the
// font lookup marks tags in it.
interface_definition *loaded_definition(void)
{
	if (interface_globals.definition_index == NONE) return nullptr;
	return static_cast<interface_definition *>(try_and_get_definition(interface_definitions(), interface_globals.definition_index));
}

void interface_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback, void *user)
{
	const auto *definition = static_cast<const interface_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition || !callback) return;
	callback(make_tag(".256"), definition->collection_tag, user);
	// Tags are passed on as they stand, NONE_TAG included, so the callback has to cope with an
	// empty slot.
	for (int16_t i = 0; i < NUMBER_OF_INTERFACE_FONTS_USED; ++i) callback(FONT_DEFINITION_GROUP_TAG, definition->font_tags[i], user);
}

// Fills the run-time fields in order of need: the shading table is added to the collection, so the
// collection index must be found first. A missing collection or table refuses the record at once,
// while fonts are judged after all the preloaded ones were tried.
bool postprocess_interface_definition(definition_globals *, int16_t, int32_t, void *record)
{
	auto *definition = static_cast<interface_definition *>(record);
	definition->collection_index = get_collection_index(definition->collection_tag);
	if (definition->collection_index == NONE) return refuse_definition("its collection '%s' is missing", tag_to_string(definition->collection_tag));
	definition->color_table_index = add_shading_table_to_collection_index(definition->collection_index, nullptr, _add_shading_table_for_tinting, 0, nullptr);
	if (definition->color_table_index == NONE) return refuse_definition("no shading table could be added to its collection");
	bool fonts_found = true;
	// The stored values mean nothing at run time. Clearing all eight slots also marks fonts 3 to 5
	// as not yet resolved, which shell_get_interface_font_index depends on.
	for (int16_t i = 0; i < MAXIMUM_NUMBER_OF_INTERFACE_FONTS; ++i) definition->font_indexes[i] = NONE;
	for (int16_t i = 0; i < NUMBER_OF_PRELOADED_INTERFACE_FONTS; ++i)
	{
		definition->font_indexes[i] = font_tag_to_font_index(definition->font_tags[i]);
		if (definition->font_indexes[i] == NONE) fonts_found = false;
	}
	// The guard is needed because the loop above carries on past a font that was not found.
	if (definition->font_indexes[_system_font] != NONE) adjust_font_line_height(definition->font_indexes[_system_font], -2);
	if (!fonts_found) return refuse_definition("one of its fonts 0 to 2 is missing");
	return true;
}

// The band selection's surfaces, nearest of the frame (priority -1).
void build_interface_overlay_surface_list(view_data *view, mesh_region *, render_surface_list *)
{
	rectangle2d band;
	if (!get_band_selection_bounds(&band)) return;
	// Five is the most the builder writes: four frame edges and one interior. The three arrays run
	// in parallel.
	rectangle2d rectangles[5];
	uint16_t transparencies[5];
	bool black[5];
	const int16_t count = build_band_selection_rectangles(&band, view->screen_width, view->screen_height,
		view->rasterizer_code == _rasterizer_software, rectangles, transparencies, black);
	rgb_color color;
	get_interface_color(_interface_color_band_selection, &color);
	for (int16_t i = 0; i < count; ++i)
	{
		auto *surface = static_cast<render_filled_rectangle *>(render_malloc(sizeof(render_filled_rectangle)));
		// Fields not set below must read as zero, since the memory comes from render_malloc and
		// not from an initialized object.
		memset(surface, 0, sizeof(*surface));
		surface->header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_filled_rectangle);
		surface->header.transparency = transparencies[i];
		surface->x0 = rectangles[i].left;
		surface->y0 = rectangles[i].top;
		surface->x1 = rectangles[i].right;
		surface->y1 = rectangles[i].bottom;
		// The frame edges arrive unclamped and may reach past the screen, so the vertical clip
		// limits are set to its full height.
		surface->clip_top = 0;
		surface->clip_bottom = view->screen_height;
		surface->viewer_clip_top = 0;
		surface->viewer_clip_bottom = view->screen_height;
		surface->color = black[i] ? rgb_color{0, 0, 0, 0} : color;
		add_surface_to_surface_list(view, &surface->header);
	}
}

// The facing arrow of a movement gesture (post-rasterization, priority 0).
void rasterize_interface_effects(view_data *view)
{
	bool turn_in_place = false;
	world_point3d start, end;
	if (!get_gesture_vector(&turn_in_place, &start, &end)) return;
	// The facing is the direction from the gesture's start to its end. Turning in place gives it
	// to the selected monsters' arrows; otherwise one arrow is drawn at the start point.
	const angle theta = arctangent(end.x - start.x, end.y - start.y);
	if (turn_in_place) draw_arrows_for_selected_monsters(view, theta);
	else shell_draw_facing_arrow(view, &start, theta);
}

// k units along angle a from the point (the tables scaled by 16384; the
// division truncates toward zero).
world_point3d along(const world_point3d &from, int32_t k, int32_t a, int32_t divisor = TRIG_MAGNITUDE)
{
	// Callers add and subtract angles in int32_t; the sum is narrowed to an angle here, before the
	// table lookup.
	const int32_t index = angle_to_trig_index(angle(a));
	// The product is made in 64 bits and divided last, which keeps precision. With k 896 and a
	// cosine of 16384, the default divisor gives 896, while 24576 gives 597. The height is
	// unchanged, so arrows lie level with their start.
	return {world_distance(from.x + int64_t(k) * cosine_table[index] / divisor), world_distance(from.y + int64_t(k) * sine_table[index] / divisor),
		from.z};
}

int16_t clamp_to_int16(real value)
{
	// Written as a negated test so that a NaN, which fails every comparison, ends here as -32768.
	// Casting a NaN or an out-of-range real to an integer would be undefined.
	if (!(value > real(-32768))) return -32768;
	if (!(value < real(32767))) return 32767;
	return int16_t(value);
}

} // namespace

// ---------------------------------------------------------------- life cycle

void shell_initialize_interface(void)
{
	definition_kind_procedures procedures{};
	procedures.dependencies = interface_dependencies;
	procedures.postprocess = postprocess_interface_definition;
	procedures.default_initializer = &default_interface_definition;
	procedures.byte_swapping_data = interface_definition_byte_swap_codes;
	// The procedures are set before initialize_definitions runs on this kind.
	definition_kind_set_procedures(_definition_kind_interface, &procedures);
	initialize_definitions(interface_definitions());
	interface_globals = interface_globals_data{};
	register_prerender_effect(-1, build_interface_overlay_surface_list);
	register_postrasterization_effect(0, rasterize_interface_effects);
}

bool shell_initialize_interface_for_new_map(tag interface_tag)
{
	definition_globals *definitions = interface_definitions();
	open_definitions_for_new_map(definitions);
	// The lookup needs the definitions opened above. On failure they stay open, and
	// shell_dispose_interface_from_old_map closes them.
	interface_globals.definition_index = try_definition_tag_to_index(definitions, interface_tag, false);
	interface_globals.missing = interface_globals.definition_index == NONE;
	if (interface_globals.missing)
	{
		error_message(_error_data_missing, VAEL_HERE, "interface appearance missing.");
		return false;
	}
	return true;
}

void shell_dispose_interface_from_old_map(void)
{
	// Cleared first, so that the accessors stop reaching for a record whose definitions are being
	// closed.
	interface_globals.definition_index = NONE;
	close_definitions(interface_definitions());
}

bool interface_appearance_missing(void)
{
	return interface_globals.missing;
}

// ---------------------------------------------------------------- accessors

const interface_definition *get_interface_definition(void)
{
	return loaded_definition();
}

int16_t shell_get_interface_collection(void)
{
	const interface_definition *definition = loaded_definition();
	return definition ? definition->collection_index : int16_t(NONE);
}

int16_t get_interface_color_table_index(void)
{
	const interface_definition *definition = loaded_definition();
	return definition ? definition->color_table_index : int16_t(NONE);
}

bitmap_data *get_interface_bitmap(int16_t bitmap_index)
{
	const int16_t collection = shell_get_interface_collection();
	return collection == NONE ? nullptr : get_bitmap(collection, bitmap_index);
}

// Reads a palette entry from a pixel of the colour-table bitmap. A result of 0 can be a real entry
// or a failure; the two look the same to the caller.
int16_t get_interface_color_index(int16_t color_index)
{
	if (color_index < 0 || color_index >= NUMBER_OF_INTERFACE_COLORS) return 0;
	const bitmap_data *bitmap = get_interface_bitmap(_interface_bitmap_color_table);
	if (!bitmap || !bitmap->row_addresses[0] || bitmap->logical_bit_depth != 8) return 0;
	// The index runs on from the first row through the rest of the bitmap, so the limit is the
	// pixel count. This needs the rows to follow one another without gaps.
	if (color_index >= int32_t(bitmap->width) * bitmap->height) return 0;
	return bitmap->row_addresses[0][color_index];
}

rgb_color *get_interface_color(int16_t color_index, rgb_color *color)
{
	*color = rgb_color{};
	const int16_t collection = shell_get_interface_collection();
	const color_table *table = collection == NONE ? nullptr : get_color_table(collection);
	if (!table) return color;
	int16_t entry = get_interface_color_index(color_index);
	// An entry beyond the table falls back to entry 0. The second test covers an empty table,
	// where the colour stays zero.
	if (entry >= table->color_count) entry = 0;
	if (entry < table->color_count) *color = table->colors[entry];
	return color;
}

int16_t shell_get_interface_font_index(int16_t index)
{
	if (index < 0 || index >= NUMBER_OF_INTERFACE_FONTS_USED)
	{
		log_message(VAEL_HERE, "assert: %s", "index>=0 && index<NUMBER_OF_INTERFACE_FONTS");
		return NONE;
	}
	interface_definition *definition = loaded_definition();
	if (!definition) return NONE;
	// A resolved index wins; after that a slot with NONE_TAG ends the search without asking the
	// font definitions.
	if (definition->font_indexes[index] != NONE) return definition->font_indexes[index];
	if (definition->font_tags[index] == NONE_TAG) return NONE;
	const int16_t font_index = try_definition_tag_to_index(get_font_definitions(), definition->font_tags[index], false);
	if (font_index == NONE) definition->font_tags[index] = NONE_TAG; // not looked up again this map
	return font_index;
}

// ---------------------------------------------------------------- overlays

void world_point_to_screen_point(const view_data *view, const world_point3d *point, point2d *screen)
{
	world_point3d viewer;
	// A depth of 0 cannot be divided by, so such a point lands on the view's centre, xk and yk.
	const int32_t depth = transform_world_point_to_viewer_space(view, point, &viewer, false);
	if (depth == 0)
	{
		*screen = {view->xk, view->yk};
		return;
	}
	// With fworld_to_screen 500 and depth 1000 the scale is 0.5: a viewer x of 100 lies 50 pixels
	// left of the centre, and a viewer y of 100 lies 50 below it.
	const real s = view->fworld_to_screen / real(depth);
	screen->x = clamp_to_int16(real(view->xk) - real(viewer.x) * s);
	screen->y = clamp_to_int16(real(view->yk) + real(viewer.y) * s);
}

int16_t build_band_selection_rectangles(const rectangle2d *band, int16_t screen_width, int16_t screen_height, bool software,
	rectangle2d rectangles[5], uint16_t transparencies[5], bool black[5])
{
	const rectangle2d &r = *band;
	int16_t count = 0;
	auto add = [&](int16_t top, int16_t left, int16_t bottom, int16_t right, uint16_t transparency, bool is_black) {
		rectangles[count] = {top, left, bottom, right};
		transparencies[count] = transparency;
		black[count] = is_black;
		++count;
	};
	// Two edges of width 2 need more than 4 pixels each way to leave room between them. A smaller
	// band, even if long in one direction, becomes the single rectangle below.
	if (r.right - r.left > 4 && r.bottom - r.top > 4)
	{
		const int16_t w = SELECTION_FRAME_WIDTH;
		add(r.top, r.left, int16_t(r.top + w), r.right, SELECTION_FRAME_TRANSPARENCY, false);
		add(int16_t(r.bottom - w), r.left, r.bottom, r.right, SELECTION_FRAME_TRANSPARENCY, false);
		// The sides run between the top and bottom edges, so no corner is blended twice. For a
		// band from 20 to 80 in height they cover 22 to 78.
		add(int16_t(r.top + w), r.left, int16_t(r.bottom - w), int16_t(r.left + w), SELECTION_FRAME_TRANSPARENCY, false);
		add(int16_t(r.top + w), int16_t(r.right - w), int16_t(r.bottom - w), r.right, SELECTION_FRAME_TRANSPARENCY, false);
		if (!software)
		{
			// Clamped to the screen first, then inset by the frame width. A left edge at -50
			// therefore starts the interior at 2, not at -48.
			const int16_t top = int16_t((r.top > 0 ? r.top : 0) + w), left = int16_t((r.left > 0 ? r.left : 0) + w);
			const int16_t bottom = int16_t((r.bottom < screen_height ? r.bottom : screen_height) - w);
			const int16_t right = int16_t((r.right < screen_width ? r.right : screen_width) - w);
			// Fails for a band wholly off the screen: a right edge of -10 gives right -12 against
			// left 2, and no interior is added.
			if (top < bottom && left < right) add(top, left, bottom, right, SELECTION_INTERIOR_TRANSPARENCY, true);
		}
		return count;
	}
	int16_t top = r.top > 0 ? r.top : 0, left = r.left > 0 ? r.left : 0;
	int16_t bottom = r.bottom < screen_height ? r.bottom : screen_height, right = r.right < screen_width ? r.right : screen_width;
	// A span narrower than 2 pixels grows to 2: inward at the far edge.
	if (right - left < 2)
	{
		// On a screen 640 wide, 639 to 640 becomes 638 to 640, while 100 to 100 becomes 100 to
		// 102.
		if (right >= screen_width) left = int16_t(right - 2);
		else right = int16_t(left + 2);
	}
	if (bottom - top < 2)
	{
		if (bottom >= screen_height) top = int16_t(bottom - 2);
		else bottom = int16_t(top + 2);
	}
	add(top, left, bottom, right, SELECTION_FRAME_TRANSPARENCY, false);
	return count;
}

int16_t build_facing_arrow(const world_point3d *start, angle facing, bool alternative, world_point3d points[7], int16_t counts[2])
{
	const int32_t theta = facing;
	const int32_t back = theta + HALF_CIRCLE;
	if (alternative)
	{
		// Two thirds of the radius: the table value times 896 over 24576.
		const world_point3d tip = along(*start, FACING_ARROW_ANGLE_RADIUS, theta, 3 * TRIG_MAGNITUDE / 2);
		points[0] = tip;
		points[1] = along(tip, 384, back + FACING_ARROW_HEAD_ANGLE);
		points[2] = along(tip, 384, back - FACING_ARROW_HEAD_ANGLE);
		counts[0] = 3;
		return 1;
	}
	// The base starts 32 units to either side of the start point, making it 64 wide. Its four
	// points go round the outline in order; swapping two would make the sides cross.
	const world_point3d p0 = along(*start, FACING_ARROW_BASE_THICKNESS, theta + QUARTER_CIRCLE);
	const world_point3d p1 = along(*start, FACING_ARROW_BASE_THICKNESS, theta - QUARTER_CIRCLE);
	points[0] = p0;
	points[1] = along(p0, FACING_ARROW_BASE_LENGTH, theta);
	points[2] = along(p1, FACING_ARROW_BASE_LENGTH, theta);
	points[3] = p1;
	const world_point3d tip = along(*start, FACING_ARROW_ANGLE_RADIUS, theta);
	points[4] = tip;
	points[5] = along(tip, FACING_ARROW_HEAD_LENGTH, back + FACING_ARROW_HEAD_ANGLE);
	points[6] = along(tip, FACING_ARROW_HEAD_LENGTH, back - FACING_ARROW_HEAD_ANGLE);
	counts[0] = 4;
	counts[1] = 3;
	return 2;
}

void shell_draw_facing_arrow(const view_data *view, const world_point3d *start, angle facing)
{
	if (!view || !view->screen) return;
	world_point3d points[7];
	int16_t counts[2];
	const bool alternative = game_preferences_flags() & _game_pref_qdx_facing_arrows_flag;
	const int16_t polygons = build_facing_arrow(start, facing, alternative, points, counts);
	rgb_color color;
	get_interface_color(_interface_color_band_selection, &color);
	const rectangle2d clip = {0, 0, view->screen_height, view->screen_width};
	// Offset of the current polygon in the shared point array: for the standard arrow the base
	// uses points 0 to 3 and the head 4 to 6.
	int16_t first = 0;
	for (int16_t polygon = 0; polygon < polygons; ++polygon)
	{
		// Must hold the largest polygon that build_facing_arrow makes, the four-point base.
		point2d screen[4];
		for (int16_t i = 0; i < counts[polygon]; ++i) world_point_to_screen_point(view, &points[first + i], &screen[i]);
		fill_polygon(view->screen, &color, &clip, 0, nullptr, screen, counts[polygon]);
		first = int16_t(first + counts[polygon]);
	}
}
