// object_surfaces: objects as sprites (see the header).
//
// Order per object of a cell: the sprite (or its geometry), then its
// reflection; per sprite: the part below the waterline, the rectangle, the
// selection, the overhead text, the shadow, the parasite.
#include "object_surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "collection_references.h"
#include "collections.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "game_version_access.h"
#include "landscape_maps.h"
#include "local_sprites.h"
#include "local_visibility.h"
#include "mesh.h"
#include "mesh_region.h"
#include "model_surfaces.h"
#include "models.h"
#include "monsters.h"
#include "new_game.h"
#include "object_sprites.h"
#include "objects.h"
#include "players.h"
#include "render.h"
#include "render_memory.h"
#include "render_services.h"
#include "scenery.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "unit_definitions.h"

// Game preference bits the sprites read (the shell's game preferences).
enum : uint32_t
{
	// Submerged scenery is dropped altogether while this is set, and objects other than monsters
	// lose the faint part drawn below the waterline.
	HIDE_UNDERWATER_PREFERENCE = 0x4000,
	QDX_SELECTION_BOXES_PREFERENCE = 0x10000
};

enum
{
	SHADOW_OPACITY = 65280, // shadows are laid at 255/256
	FLAG_VISIBILITY_SCORING = 3, // scavenger hunt: flags are seen like any object
	// The comparison is strictly greater, so play version 1510 itself still exempts flags from the
	// visibility test.
	FLAG_VISIBILITY_VERSION = 1510,
	HUNTING_SCORING = 12,
	NETGAME_TARGET_SCORING_0 = 10,
	NETGAME_TARGET_SCORING_1 = 11
};

// ---------------------------------------------------------------- interface colours

void get_render_interface_color(int16_t index, rgb_color *color)
{
	// A colour supplied by the renderer wins. The values below are a fallback, white for an index
	// that has no entry here.
	if (render_get_interface_color(index, color)) return;
	*color = {65535, 65535, 65535, 0};
	// Two ramps of 22 colours lie end to end: 12..33 for the filled part of a vitality bar and
	// 34..55 for its empty part.
	if (index >= 12 && index <= 55)
	{
		// from red (empty) through yellow to green (full); the empty part darker
		const bool empty_part = index >= 34;
		// Both parts share one ramp. Step 0 is pure red, step 10 has red and green at 65535
		// (yellow), and step 21 has red at 0 (green). At step 5, red is still 65535 and green is
		// 65535 * 5 / 10 = 32767.
		const int32_t step = (empty_part ? index - 34 : index - 12); // 0..21
		const int32_t red = step <= 10 ? 65535 : 65535 * (21 - step) / 11, green = step >= 10 ? 65535 : 65535 * step / 10;
		// Brightness in eighths: the filled part keeps its full value, while the empty part keeps
		// three eighths, so 65535 becomes 24575.
		const int32_t scale = empty_part ? 3 : 8;
		*color = {uint16_t(red * scale / 8), uint16_t(green * scale / 8), 0, 0};
		return;
	}
	switch (index)
	{
	case 2: *color = {0, 65535, 0, 0}; break; // the local player's units
	case 3: *color = {65535, 8192, 8192, 0}; break; // enemies, targetable creatures
	case 4: *color = {65535, 65535, 0, 0}; break; // friends the player does not command
	case 5: *color = {52428, 52428, 52428, 0}; break; // other objects
	}
}

// ---------------------------------------------------------------- the local player

static bool local_player_sees_every_unit(void)
{
	// Replays show every unit, and a networked game does so only for a local player who is an
	// observer. With no game, or one of another type, the answer is false.
	if (!game) return false;
	if (game->type == _game_type_replay) return true;
	if (game->type != _game_type_networked) return false;
	const player_data *player = get_player_data(local_player_index);
	return player && (player->flags & _player_is_observer_flag);
}

// A null monster counts as not on the team. The test against NONE keeps a monster without a team
// from matching a local player who has none either.
static bool unit_on_local_team(const monster_data *monster)
{
	return monster && local_player_team_index != NONE && monster->owner_team_index == local_player_team_index;
}

// ---------------------------------------------------------------- projection

int16_t sprite_view_for_angle(angle facing, int16_t number_of_views)
{
	// Rounds to the nearest view, with a full turn as 65536. With 8 views, facing 4095 gives 65528
	// >> 16 = 0 and facing 4096 gives 65536 >> 16 = 1. The unsigned cast wraps negative angles
	// into 0..65535.
	int32_t view = (int32_t(uint16_t(facing)) * number_of_views + 32768) >> 16;
	// The last half step before a full turn rounds up to the view count, which is view 0 again:
	// with 8 views, facing 61440 gives 8.
	if (view == number_of_views) view = 0;
	return int16_t(view);
}

// ---------------------------------------------------------------- selection

static int16_t clamp_screen(int32_t value)
{
	// Clamping comes before the narrowing to 16 bits, because a large coordinate would otherwise
	// wrap round to the opposite side of the screen.
	return int16_t(std::clamp<int32_t>(value, -SCREEN_COORDINATE_LIMIT, SCREEN_COORDINATE_LIMIT));
}

// Values shared by the frame and bars of one object. Every piece gets the same depth, clip rows
// and transparency as its neighbours, so they stay together and are cut at the same waterline.
struct filled_rectangle_base
{
	uint32_t precise_z;
	int32_t obj_view_y, z;
	int16_t clip_top, clip_bottom;
	uint16_t transparency;
};

// Allocates one rectangle from render memory, fills its header from the shared base and adds it to
// the view's list. Coordinates arrive as 32-bit values so that callers can add offsets without
// overflow, and are narrowed here.
static void add_filled_rectangle(view_data *view, const filled_rectangle_base &base, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
	const rgb_color &color)
{
	// Empty or inverted rectangles are dropped here, so callers may pass bars of zero length
	// without testing them first.
	if (x1 <= x0 || y1 <= y0) return;
	render_filled_rectangle *rectangle = render_new<render_filled_rectangle>();
	*rectangle = {};
	uint16_t flags = _surface_precise_z_flag;
	// The transparent flag has to go with a non-zero transparency; an opaque rectangle leaves it
	// out.
	if (base.transparency) flags |= _surface_transparent_flag;
	rectangle->header.flags = build_surface_flag_word(flags, _surface_type_rectangle, _surface_subtype_filled_rectangle);
	rectangle->header.precise_z = base.precise_z;
	rectangle->header.obj_view_y = base.obj_view_y;
	rectangle->header.z = base.z;
	rectangle->header.transparency = base.transparency;
	rectangle->x0 = clamp_screen(x0);
	rectangle->x1 = clamp_screen(x1);
	rectangle->y0 = clamp_screen(y0);
	rectangle->y1 = clamp_screen(y1);
	rectangle->clip_top = base.clip_top;
	rectangle->clip_bottom = base.clip_bottom;
	// Viewer y grows upward while screen y grows downward, so the open limits are reversed: the
	// top is the largest value and the bottom the smallest.
	rectangle->viewer_clip_top = 32767;
	rectangle->viewer_clip_bottom = -32768;
	rectangle->color = color;
	add_surface_to_surface_list(view, &rectangle->header);
}

// Four bars of width w just inside x0..x1, y0..y1.
static void add_selection_frame(view_data *view, const filled_rectangle_base &base, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
	int32_t w, const rgb_color &color)
{
	// The top and bottom bars take the full width and the side bars fit between them, so no corner
	// is covered twice, which would show in a transparent frame. For a box 0..10 with w = 2, the
	// sides run from 2 to 8.
	add_filled_rectangle(view, base, x0, y0, x1, y0 + w, color);
	add_filled_rectangle(view, base, x0, y1 - w, x1, y1, color);
	add_filled_rectangle(view, base, x0, y0 + w, x0 + w, y1 - w, color);
	add_filled_rectangle(view, base, x1 - w, y0 + w, x1, y1 - w, color);
}

// Returns an index for get_render_interface_color. The tests run from special cases to ordinary
// ones and the first match decides, so their order matters.
static int16_t selection_frame_color(const object_data *object)
{
	if (object->owner != _object_is_monster) return 5;
	const monster_data *monster = try_get_monster_data(object->owner_index);
	// A monster owner whose data can't be found is coloured like an enemy.
	if (!monster) return 3;
	const monster_definition *definition = get_monster_definition(monster->type);
	// Hunted creatures are tested before the ambient class, because an ambient creature would
	// otherwise return there and could get the friendly colour.
	if (game && game->scoring == HUNTING_SCORING && (monster->extra_flags & _monster_is_hunted_creature_extra_flag)) return 3;
	if (definition && definition->monster_class == _monster_class_ambient_life)
		return (definition->flags & _monster_targetable_if_ambient_flag) ? 3 : 4;
	const uint16_t evaluation = evaluate_monster(object->owner_index);
	if (!(evaluation & _evaluate_monster_friendly_flag)) return 3;
	// Friendly but not the player's to command: either someone else owns the unit or it ignores
	// orders.
	if (!(evaluation & _evaluate_monster_owned_flag) || (monster->flags & _monster_ignores_user_commands_flag)) return 4;
	// An owned unit that is confused or berserk loses the commander's colour for as long as the
	// state lasts.
	if (monster->extra_flags & (_monster_is_confused_extra_flag | _monster_is_berserk_extra_flag)) return 4;
	return 2;
}

// Builds the frame, the vitality bar and the mana bar around the object's projected extent.
// show_selection governs only the frames; the bars depend on the object's definition and the
// unit's mana, so a caller can ask for bars alone.
void add_selection_surfaces_to_buckets(view_data *view, int16_t object_index, const world_point3d *transformed_position,
	uint32_t precise_z, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t clip_top, int16_t clip_bottom, uint16_t transparency,
	bool show_selection)
{
	const object_data *object = get_object_data(object_index);
	if (!object) return;
	const object_definition *definition = get_object_definition(object->type);
	const monster_data *monster = object->owner == _object_is_monster ? try_get_monster_data(object->owner_index) : nullptr;
	const filled_rectangle_base base = {precise_z, transformed_position->y, transformed_position->z, clip_top, clip_bottom, transparency};
	const int32_t w = (game_preferences_flags() & QDX_SELECTION_BOXES_PREFERENCE) ? QDX_SELECTION_FRAME_WIDTH : SELECTION_FRAME_WIDTH;

	// 1. the frame
	if (show_selection && ((definition && (definition->flags & _draw_selection_box_flag)) || (object->flags & _object_is_attack_highlighted_flag)))
	{
		// Reached when the definition asks for a selection box or the object is highlighted for
		// attack; the highlight gives a frame even to objects that normally have none.
		rgb_color color;
		get_render_interface_color(selection_frame_color(object), &color);
		add_selection_frame(view, base, x0, y0, x1, y1, w, color);
		// Netgame targets get a second frame, but only in the two target scorings, and only for
		// their own team or in a replay, so opponents are not shown which unit is the target.
		if (monster && (monster->extra_flags & _monster_is_netgame_target_extra_flag) && game
			&& (game->scoring == NETGAME_TARGET_SCORING_0 || game->scoring == NETGAME_TARGET_SCORING_1)
			&& (unit_on_local_team(monster) || game->type == _game_type_replay))
		{
			const rgb_color orange = {65535, 32767, 0, 0};
			// Growing the box by w on each side makes the orange frame touch the outside of the
			// first one without covering it.
			add_selection_frame(view, base, x0 - w, y0 - w, x1 + w, y1 + w, w, orange);
		}
	}

	// 2. the vitality bar, stacked upward at the frame's right
	if (definition && (definition->flags & _draw_vitality_box_flag) && object->maximum_vitality > 0)
	{
		// Zero or negative vitality counts as 1 and an excess counts as full, which keeps the
		// fraction within range and the colour step below at no more than 21.
		const int32_t vitality = std::clamp<int32_t>(object->vitality, 1, object->maximum_vitality);
		// The product is taken in 64 bits because a vitality above 32767 times 65536 would
		// overflow 32. For 50 of 100, f is 32768 and the colour step is 21 * 32768 >> 16 = 10, so
		// the indices are 22 and 44, both yellow.
		const int32_t f = int32_t(int64_t(vitality) * FIXED_ONE / object->maximum_vitality); // (0, 1]
		rgb_color filled, empty;
		get_render_interface_color(int16_t(12 + ((21 * f) >> 16)), &filled);
		get_render_interface_color(int16_t(34 + ((21 * f) >> 16)), &empty);
		// Room for the cap is taken off first, so a full-length bar with its cap is exactly as
		// tall as the frame.
		int32_t length = y1 - y0 - VITALITY_BAR_CAP_HEIGHT;
		const int32_t height = object->height1 - object->height0;
		// Bars are shortened for objects with little vitality for their height. With a height of
		// 100 and a maximum of 50 the bar is 50 / 200, a quarter of the length; from a maximum of
		// 200 upward it keeps the whole length.
		if (height > 0 && 2 * height >= object->maximum_vitality) length = length * object->maximum_vitality / (2 * height);
		// A frame shorter than the cap would give a negative length; at zero only the cap is
		// drawn.
		length = std::max(length, 0);
		const int32_t filled_length = int32_t(int64_t(length) * f >> 16);
		const int32_t bx0 = x1 + VITALITY_BAR_SEPARATION, bx1 = bx0 + VITALITY_BAR_WIDTH;
		// The three pieces stack from y1 upward without gaps. With length 40 and half vitality,
		// the filled part covers the lowest 20 rows, the empty part the next 20, and the cap sits
		// above in the empty colour.
		add_filled_rectangle(view, base, bx0, y1 - filled_length, bx1, y1, filled);
		add_filled_rectangle(view, base, bx0, y1 - length, bx1, y1 - filled_length, empty);
		add_filled_rectangle(view, base, bx0, y1 - length - VITALITY_BAR_CAP_HEIGHT, bx1, y1 - length, empty);
	}

	// 3. the mana bar above the frame
	if (monster)
	{
		const monster_definition *unit = get_monster_definition(monster->type);
		bool shown = unit && unit->maximum_mana > 0 && !(unit->hack_flags & _hack_mana_isnt_shown_flag);
		// Units that hide their mana from enemies do so only in networked games; there the bar is
		// shown to the local team alone.
		if (shown && game && game->type == _game_type_networked && (unit->hack_flags & _hack_enemies_cant_see_mana_flag))
			shown = unit_on_local_team(monster);
		if (shown)
		{
			const int32_t mana = std::clamp<int32_t>(monster->mana, 0, unit->maximum_mana);
			const rgb_color blue = {0, 0, 65535, 0};
			// The width is the frame's width times the mana share: 60 pixels with 25 of 100 mana
			// gives 15. At zero mana both x values are equal and add_filled_rectangle drops the
			// bar.
			add_filled_rectangle(view, base, x0, y0 - MANA_BAR_SEPARATION - MANA_BAR_HEIGHT, x0 + (x1 - x0) * mana / unit->maximum_mana,
				y0 - MANA_BAR_SEPARATION, blue);
		}
	}
}

// ---------------------------------------------------------------- overhead text

static void add_overhead_text(view_data *view, const monster_data *monster, const world_point3d *position, int16_t x0, int16_t x1,
	int16_t top)
{
	render_overhead_text entry;
	// The index is checked before the lookup, and entry is read only after the lookup has
	// succeeded. A unit with no current text ends here.
	if (monster->current_overhead_text_index == NONE || !render_get_overhead_text(monster->current_overhead_text_index, &entry) || !entry.text)
		return;
	int16_t lines = 1;
	const int16_t width = string_width_multiline(entry.font_index, entry.style, entry.text, &lines);
	// Counting at least one line keeps the rectangle from having zero height.
	const int16_t height = int16_t(std::max<int32_t>(lines, 1) * get_font_line_height(entry.font_index));
	const size_t length = strlen(entry.text);
	// Structure and string share one block: the text is copied behind the structure, with one
	// extra byte for its terminator, so the surface does not depend on the entry's own string.
	render_text_rectangle *text = static_cast<render_text_rectangle *>(render_malloc(sizeof(render_text_rectangle) + length + 1));
	*text = {};
	memcpy(render_text_rectangle_string(text), entry.text, length + 1);
	text->header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_text_rectangle);
	text->header.obj_view_y = position->y;
	text->header.z = position->z;
	const int32_t center = (x0 + x1) / 2;
	// The right edge is the left edge plus the width, not the centre plus half, so an odd width
	// loses no pixel: centre 100 and width 7 give 97..104.
	text->x0 = clamp_screen(center - width / 2);
	text->x1 = clamp_screen(center - width / 2 + width);
	// The bottom edge is set first because the top is measured from it; the text therefore grows
	// upward, away from the unit.
	text->y1 = clamp_screen(top - OVERHEAD_TEXT_SEPARATION);
	text->y0 = clamp_screen(text->y1 - height);
	text->clip_top = -32768;
	text->clip_bottom = 32767;
	text->viewer_clip_top = 32767;
	text->viewer_clip_bottom = -32768;
	text->style = entry.style;
	text->font_index = entry.font_index;
	text->color = entry.color;
	text->text_flags = entry.text_flags;
	add_surface_to_surface_list(view, &text->header);
}

// ---------------------------------------------------------------- sprites

// How a sprite under media is drawn.
struct sprite_media_state
{
	// When false, nothing of the sprite is built, neither its shadow nor its parasite.
	bool drawn = true;
	// Drawn with the obscured transparency and colour table, and without a reflection.
	bool obscured = false;
	bool shadow = true;
	// Whether the sprite is split where the media surface crosses it, instead of being drawn in
	// one piece.
	bool waterline_cut = false;
};

// Decides from the owner type and depth how an object standing in media is shown. Owner types
// without a case keep the defaults, apart from the cut at the waterline.
static sprite_media_state sprite_media(const object_data *object, const world_point3d *position, bool under_media)
{
	sprite_media_state state;
	if (!under_media) return state;
	state.waterline_cut = true;
	const mesh_cell *cell = get_mesh_cell(position->x >> WORLD_FRACTIONAL_BITS, position->y >> WORLD_FRACTIONAL_BITS);
	const media_definition *media = get_mesh_media_definition();
	// The wobble is taken off the surface height, so an object near the surface does not count as
	// submerged while the waves may still uncover it.
	const int32_t surface = cell->media_height - (media ? media->wobble_magnitude.k : 0);
	// The top of the object is compared, so a unit wading with its head out is not submerged.
	const bool submerged = position->z + object->height1 < surface;
	const bool hide_underwater = game_preferences_flags() & HIDE_UNDERWATER_PREFERENCE;
	switch (object->owner)
	{
	case _object_is_monster:
		// A monster that is only partly under keeps its shadow and is cut at the waterline.
		if (!submerged) break;
		{
			const monster_data *monster = try_get_monster_data(object->owner_index);
			const bool seen = local_player_sees_every_unit() || unit_on_local_team(monster)
				|| (monster && (monster->extra_flags & _monster_is_ambient_life_extra_flag));
			// Submerged units the player may not see vanish, unless the game uses the qdx option,
			// in which case they stay visible but obscured like the player's own.
			if (!seen && !(game && (game->option_flags & _game_option_uses_qdx_flag))) return state.drawn = false, state;
			state.obscured = true;
			state.shadow = false;
			// Other submerged monsters are drawn whole in the obscured style; a paralyzed one is
			// still cut at the waterline.
			state.waterline_cut = monster && monster->action == _monster_action_paralyzed;
		}
		break;
	case _object_is_scenery:
		if (!submerged) break;
		if (hide_underwater) return state.drawn = false, state;
		state.obscured = true;
		state.shadow = false;
		state.waterline_cut = false;
		break;
	case _object_is_projectile:
	case _object_is_dormant_projectile:
		// Projectiles over media cast no shadow at any depth, and are obscured only once they are
		// fully under.
		state.shadow = false;
		state.obscured = submerged;
		break;
	}
	return state;
}

// The sprite's shape at this moment: sequence, frame, view (none: not drawn).
static bool sprite_shape(const view_data *view, const object_data *object, int16_t *sequence_index, int16_t *frame_index, int16_t *view_index,
	sequence_data **sequence)
{
	*sequence_index = object->shape_sequence_index == NO_SHAPE_SEQUENCE ? int16_t(NONE) : int16_t(object->shape_sequence_index);
	*frame_index = object->shape_frame_index;
	// Animating scenery keeps its sequence and frame elsewhere, so these replace the values read
	// from the object, including a missing sequence.
	if (object->animating_scenery_index != NONE) get_animation_parameters_for_scenery(object->animating_scenery_index, sequence_index, frame_index);
	if (*sequence_index == NONE) return false;
	*sequence = get_sequence(object->shape_collection_index, *sequence_index);
	if (!*sequence || (*sequence)->number_of_views <= 0) return false;
	// A sequence without rotation uses the stored view as it stands; the others choose theirs from
	// the camera direction below.
	int16_t index = object->shape_view_index;
	if (!((*sequence)->flags & _sequence_has_no_rotation_flag))
	{
		const world_point3d &camera = view->location.position;
		// The direction from the object to the camera, relative to the object's own yaw: zero
		// means that it faces the camera.
		angle facing = angle(arctangent(camera.x - object->location.position.x, camera.y - object->location.position.y) - object->location.yaw);
		// The picture will be flipped when drawn, so the view is taken from the opposite side to
		// make the flipped result face the right way.
		if (object->flags & _object_is_horizontally_mirrored_flag) facing = angle(-facing);
		index = sprite_view_for_angle(facing, (*sequence)->number_of_views);
	}
	// Only a stored view index can fail here, since sprite_view_for_angle stays within the count.
	// Such a sprite is logged and skipped, so no frame is looked up with it.
	if (index < 0 || index >= (*sequence)->number_of_views)
	{
		log_message(VAEL_HERE, "vassert: %s - %s", csprintf(temporary, "view #%d not in [#0,#%d]", int(index), int((*sequence)->number_of_views)),
			"view_index>=0 && view_index<sequence->number_of_views");
		return false;
	}
	*view_index = index;
	return true;
}

// Screen and viewer clips describe the same cut in two coordinate systems and must be set
// together.
static void set_rectangle_clips(render_rectangle *rectangle, int16_t clip_top, int16_t clip_bottom, int16_t viewer_clip_top,
	int16_t viewer_clip_bottom)
{
	rectangle->clip_top = clip_top;
	rectangle->clip_bottom = clip_bottom;
	rectangle->viewer_clip_top = viewer_clip_top;
	rectangle->viewer_clip_bottom = viewer_clip_bottom;
}

static void build_sprite_shadow(view_data *view, mesh_region *region, const object_data *object, int16_t shadow_map_index,
	const world_point3d *position)
{
	if (shadow_map_index == NONE || (object->flags & _object_has_no_shadow_flag)) return;
	const world_point2d at = {position->x, position->y};
	// The height is measured to the ground, not to the media surface, so an object in water lays
	// its shadow on the bed.
	const int32_t ground = get_mesh_height(&at, _mesh_height_ground);
	build_render_map_overlay(view, region, object->shape_collection_index, shadow_map_index, object->transfer_mode,
		transfer_mode_phase(object->transfer_phase, object->transfer_period), &at, position->z - ground, SHADOW_OPACITY);
}

// Draws the attached object directly after its host, with the host's visibility and media state
// but its own shape and position.
static void build_parasite(view_data *view, mesh_region *region, bool fully_visible, bool under_media, const object_data *object)
{
	const object_data *parasite = get_object_data(object->parasitic_object_index);
	// An object naming itself as its parasite would otherwise recurse without end.
	if (!parasite || parasite == object) return;
	if (parasite->geometry_index != NONE) build_render_object(view, region, false, parasite, object->parasitic_object_index);
	else build_render_sprite(view, region, false, fully_visible, under_media, false, parasite, object->parasitic_object_index);
}

// Builds everything for one sprite or its reflection. Shape and media state come first because
// they are enough for a shadow-only call; the viewer transform, flags and clips follow, and the
// surfaces are added last. Each early return also skips the later steps, the parasite included.
void build_render_sprite(view_data *view, mesh_region *region, bool reflection, bool fully_visible, bool under_media, bool shadow_only,
	const object_data *object, int16_t object_index)
{
	// 1. bobbing on land or on media
	world_point3d position = object->location.position;
	// The table index moves in steps of 16 up to 1008, so the bobbing repeats every 64 units of
	// game time. Adding 57 per object index keeps neighbours from rising and falling together.
	if ((object->flags & _object_floats_on_land_flag) || ((object->flags & _object_floats_on_media_flag) && (object->flags & _object_on_media_flag)))
		position.z += cosine_table[((get_game_time() + 57 * int32_t(object_index)) * 16) & 1008] >> 9;

	// 3. the shape (before the transform: a shadow-only call needs only this)
	int16_t sequence_index, frame_index, view_index;
	sequence_data *sequence = nullptr;
	if (!sprite_shape(view, object, &sequence_index, &frame_index, &view_index, &sequence)) return;
	const int16_t collection = object->shape_collection_index;
	const int16_t instance_index = get_sequence_frame_instance_index(collection, sequence_index, frame_index, view_index);
	// A missing instance is not rejected yet, because a shadow-only call can still lay the shadow
	// without it.
	const bitmap_instance_data *instance = instance_index == NONE ? nullptr : get_bitmap_instance(collection, instance_index);
	const sequence_frame_data *frame = get_sequence_frame(sequence, collection, sequence_index, frame_index);
	const int16_t shadow_map_index = frame ? frame->shadow_map_index : int16_t(NONE);

	// 4. media
	const sprite_media_state media = sprite_media(object, &position, under_media);
	if (!media.drawn || (reflection && media.obscured)) return;
	const mesh_cell *cell = get_mesh_cell(position.x >> WORLD_FRACTIONAL_BITS, position.y >> WORLD_FRACTIONAL_BITS);
	const bool top_above_media = position.z + object->height1 > cell->media_height;
	// An object in media casts a shadow only while its top is above the surface. Reflections cast
	// none, as the upright pass already lays it.
	const bool casts_shadow = !reflection && media.shadow && (!under_media || top_above_media);
	if (shadow_only)
	{
		if (casts_shadow) build_sprite_shadow(view, region, object, shadow_map_index, &position);
		return;
	}
	if (!instance) return;

	// 2. the viewer's position
	world_point3d world = position;
	// Only the copy used for the reflection wobbles; position stays still for the shadow and the
	// waterline.
	if (reflection && (cell->flags & _mesh_vertex_is_animated_media_flag))
		add_media_wobble(view, position.x >> WORLD_FRACTIONAL_BITS, position.y >> WORLD_FRACTIONAL_BITS, &world);
	world_point3d p;
	uint32_t precise_z;
	transform_world_point_to_viewer_space_precise(view, &world, &p, reflection, &precise_z);
	// Depth is negative in front of the viewer, so this drops sprites behind the camera or nearer
	// than 34, before the projection uses the depth.
	if (p.z >= -MINIMUM_VIEW_DISTANCE) return;

	// 5. flags, transparency and colour table
	uint16_t flags = bitmap_instance_surface_flags(instance) & ~(_surface_mirror_horizontal_flag | _surface_mirror_vertical_flag);
	// Instance and object mirroring cancel each other out, hence the exclusive test: two flips
	// leave the picture as it was.
	const bool mirror_h = ((instance->flags & _bitmap_instance_mirror_horizontal_flag) != 0) != ((object->flags & _object_is_horizontally_mirrored_flag) != 0);
	const bool mirror_v = ((instance->flags & _bitmap_instance_mirror_vertical_flag) != 0) != ((object->flags & _object_is_vertically_mirrored_flag) != 0);
	if (mirror_h) flags |= _surface_mirror_horizontal_flag;
	// A reflection stands upside down, so it reverses the vertical flip; a sprite already flipped
	// vertically loses the flag in its reflection.
	if (mirror_v != reflection) flags |= _surface_mirror_vertical_flag;
	if (reflection) flags |= _surface_reflection_flag;
	const media_definition *media_definition = get_mesh_media_definition();
	uint32_t transparency = 0;
	int32_t permutation = object->color_table_permutation;
	if (media.obscured)
	{
		transparency = object->owner == _object_is_projectile || object->owner == _object_is_dormant_projectile ? OBSCURED_PROJECTILE_TRANSPARENCY
																												: OBSCURED_SPRITE_TRANSPARENCY;
		permutation = OBSCURED_COLOR_TABLE_PERMUTATION;
	}
	if (reflection)
	{
		// Obscured sprites have already returned in the reflection pass, so no obscured
		// transparency is overwritten here.
		transparency = media_definition ? uint16_t(media_definition->reflection_transparency) : 0;
		// Reflections use their own colour table permutations: 1 becomes 5, 2 becomes 6 and all
		// others 3. Media surface effects keep theirs.
		if (!(object->flags & _object_is_media_surface_effect_flag)) permutation = permutation == 1 ? 5 : permutation == 2 ? 6 : 3;
	}

	// 6. texture instances: a quad along the velocity
	if (instance->flags & _bitmap_instance_texture_flag)
	{
		build_bitmap_triangles_data data = {};
		data.flags = uint16_t(_extended_bitmap_triangles_flag | (reflection ? _is_reflection_flag : 0));
		data.collection_index = collection;
		data.color_table_index = object->color_table_index;
		data.transparency = fully_visible ? uint16_t(transparency) : uint16_t(32768);
		data.horizontal_scale = data.vertical_scale = object->scale;
		build_extended_bitmap_surface_triangles(instance, &p, &object->location.velocity, view, view->main_surface_list, &data);
		// The shadow is laid here because this branch returns before the common step at the end;
		// texture instances get no selection, text or parasite.
		if (casts_shadow) build_sprite_shadow(view, region, object, shadow_map_index, &position);
		return;
	}

	// 7. the rectangle
	const rectangle2d_32 viewer_rect = sprite_viewer_rectangle(instance, &p, object->scale, object->scale, reflection);
	int16_t x0, x1, y0, y1;
	if (!project_sprite_rectangle(view, &viewer_rect, p.z, &x0, &x1, &y0, &y1)) return;

	// 8. the waterline
	int16_t clip_top = -32768, clip_bottom = 32767, viewer_clip_top = 32767, viewer_clip_bottom = -32768;
	int16_t waterline = 0, viewer_waterline = 0;
	if (under_media && media.waterline_cut)
	{
		// The point on the media surface straight above or below the object; its projection gives
		// the row where the sprite is cut.
		const world_point3d surface = {position.x, position.y, cell->media_height};
		world_point3d q;
		transform_world_point_to_viewer_space(view, &surface, &q, false);
		// A point that is not in front of the viewer can't be projected; the clips then stay open
		// and the sprite is drawn uncut.
		if (q.z < 0)
		{
			waterline = project_viewer_y(view, q.y, q.z);
			viewer_waterline = int16_t(std::clamp<int32_t>(q.y, -32768, 32767));
			// The reflection keeps the rows below the waterline and the upright sprite those above
			// it, so the two meet at the same row.
			if (reflection) clip_top = waterline, viewer_clip_top = viewer_waterline;
			else clip_bottom = waterline, viewer_clip_bottom = viewer_waterline;
		}
	}
	const uint32_t identifier = build_bitmap_identifier(uint32_t(collection), uint32_t(instance->bitmap_index), uint32_t(object->color_table_index),
		uint32_t(permutation));
	// The submerged part and the main rectangle are built from the same bitmap, extents and depth,
	// and differ only in flags, transparency and clips.
	auto new_rectangle = [&](uint16_t rectangle_flags, uint32_t rectangle_transparency) {
		render_rectangle *rectangle = new_object_rectangle(uint16_t(rectangle_flags | _surface_precise_z_flag), identifier,
			uint16_t(rectangle_transparency), &p, &viewer_rect, x0, x1, y0, y1, object_index);
		rectangle->header.precise_z = precise_z;
		return rectangle;
	};

	// 9. the part below the waterline, seen through the water
	const bool hide_underwater = game_preferences_flags() & HIDE_UNDERWATER_PREFERENCE;
	// A changed clip_bottom shows that a waterline was found. Monsters keep their submerged part
	// even when the preference hides it for other objects.
	if (!reflection && clip_bottom != 32767 && (object->owner == _object_is_monster || !hide_underwater))
	{
		render_rectangle *below = new_rectangle(flags | _surface_reflection_flag, SUBMERGED_PART_TRANSPARENCY);
		// The clips are the complement of the main rectangle's: with a waterline at row 200, this
		// part starts where the other ends, so no row is drawn twice or left out.
		set_rectangle_clips(below, waterline, 32767, viewer_waterline, -32768);
		add_surface_to_surface_list(view, &below->header);
	}

	// 10. the object rectangle
	if (!fully_visible) transparency = transparency / 2 + 32768;
	render_rectangle *rectangle = new_rectangle(flags, transparency);
	set_rectangle_clips(rectangle, clip_top, clip_bottom, viewer_clip_top, viewer_clip_bottom);
	affect_rectangle_transfer_mode(&rectangle->header, object->transfer_mode, transfer_mode_phase(object->transfer_phase, object->transfer_period));
	add_surface_to_surface_list(view, &rectangle->header);

	// 11-12. the selection and the overhead text
	if (!reflection && object_index != NONE)
	{
		int32_t height_top = object->height1, height_bottom = object->height0;
		if (object->flags & _object_is_vertically_mirrored_flag)
		{
			// Flipping swaps the two heights and negates them: an extent of 0..100 becomes
			// -100..0.
			height_top = -object->height0;
			height_bottom = -object->height1;
		}
		// The box comes from the object's radius and heights, not from its bitmap, so it does not
		// change size with each animation frame.
		const int16_t sx0 = project_viewer_x(view, p.x - object->radius, p.z), sx1 = project_viewer_x(view, p.x + object->radius, p.z);
		const int16_t sy0 = project_viewer_y(view, p.y + height_top, p.z), sy1 = project_viewer_y(view, p.y + height_bottom, p.z);
		const monster_data *monster = object->owner == _object_is_monster ? try_get_monster_data(object->owner_index) : nullptr;
		if (!(view->flags & _render_view_omit_selections_flag))
		{
			const bool highlighted = object->flags & (_object_is_selected_flag | _object_is_attack_highlighted_flag | _object_is_mouseover_highlighted_flag);
			if (highlighted)
			{
				// Obscured takes precedence over the kind of highlight; next come selected or
				// attacked objects, and mouseover alone is last.
				const uint16_t selection_transparency = media.obscured ? uint16_t(OBSCURED_SELECTION_SURFACE_TRANSPARENCY)
					: (object->flags & (_object_is_selected_flag | _object_is_attack_highlighted_flag)) ? uint16_t(SELECTION_SURFACE_TRANSPARENCY)
																										 : uint16_t(MOUSEOVER_SELECTION_SURFACE_TRANSPARENCY);
				add_selection_surfaces_to_buckets(view, object_index, &p, precise_z, sx0, sy0, sx1, sy1, clip_top, clip_bottom, selection_transparency,
					true);
			}
			else if (monster && render_caps_lock_down())
			{
				const input_definition *input = get_input_definition();
				const int16_t action = input ? input->caps_lock_action : int16_t(_caps_lock_ignored);
				const monster_definition *unit = get_monster_definition(monster->type);
				const bool shown_unit = local_player_sees_every_unit()
					|| (unit_on_local_team(monster) && unit && unit->monster_class != _monster_class_ambient_life);
				if ((action == _caps_lock_selection_boxes || action == _caps_lock_health_bars) && shown_unit)
				{
					const uint16_t evaluation = evaluate_monster(object->owner_index);
					// In health bar mode, units the player both owns and controls show bars
					// without a frame; all others still get one, so they can be told apart. Both
					// flags must be set, which is why the masked value is compared with the full
					// mask.
					const bool frame_shown = action == _caps_lock_selection_boxes
						|| (evaluation & (_evaluate_monster_controllable_flag | _evaluate_monster_owned_flag))
							!= (_evaluate_monster_controllable_flag | _evaluate_monster_owned_flag);
					add_selection_surfaces_to_buckets(view, object_index, &p, precise_z, sx0, sy0, sx1, sy1, clip_top, clip_bottom,
						media.obscured ? uint16_t(OBSCURED_SELECTION_SURFACE_TRANSPARENCY) : uint16_t(MOUSEOVER_SELECTION_SURFACE_TRANSPARENCY),
						frame_shown);
				}
			}
		}
		// Outside the selection test, so the text appears even when the view omits selections.
		if (monster) add_overhead_text(view, monster, &p, sx0, sx1, sy0);
	}

	// 13-14. the shadow and the parasite
	if (casts_shadow) build_sprite_shadow(view, region, object, shadow_map_index, &position);
	if (!reflection) build_parasite(view, region, fully_visible, under_media, object);
}

// ---------------------------------------------------------------- geometries

void build_render_object(view_data *view, mesh_region *region, bool reflection, const object_data *object, int16_t object_index)
{
	const geometry_definition *geometry = get_geometry_definition(object->geometry_index);
	const geometry_data *data = get_geometry_data(object->geometry_index);
	if (!geometry || !data) return;
	const collection_reference *reference = get_collection_reference(geometry->collection_reference_index);
	model_permutation_data permutation = {};
	// Geometries without a collection reference take their colours from the object's own shape
	// collection.
	permutation.collection_index = reference ? reference->collection_index : object->shape_collection_index;
	permutation.color_table_index = object->color_table_index;
	render_geometry_material materials[MAXIMUM_MATERIALS_PER_GEOMETRY];
	// The number passed rises with the tick count and differs from one object to the next. If the
	// materials can't be built, the object is not drawn.
	if (!build_geometry_materials(object->geometry_index, &permutation, int32_t(object_index) + view->tick_count, materials)) return;
	world_vector3d forward, up;
	build_model_vectors(object->location.yaw, object->location.pitch, &forward, &up);
	const world_vector3d scale = {GEOMETRY_NORMAL_SCALE, GEOMETRY_NORMAL_SCALE, GEOMETRY_NORMAL_SCALE};
	uint16_t transparency = 0;
	if (reflection)
	{
		const media_definition *media = get_mesh_media_definition();
		transparency = media ? uint16_t(media->reflection_transparency) : 0;
	}
	render_geometry(view, region, object_index, geometry, data, materials, &object->location.position, &up, &forward, &scale, reflection,
		transparency);
}

// ---------------------------------------------------------------- the cells

void build_render_objects_for_mesh_cell(view_data *view, mesh_region *region, int32_t x, int32_t y)
{
	if (!mesh_has_cell(x, y)) return;
	const mesh_span *span = mesh_region_span(region, y);
	// The callers also visit the row and column just past the region. Objects there lie outside
	// the view, but their shadows may reach into it, so sprites in such cells build only the
	// shadow.
	const bool shadow_only = !(y >= region->y0 && y < region->y1 && span && x >= span->x0 && x < span->x1);
	const mesh_cell *cell = get_mesh_cell(x, y);
	const uint8_t visibility = get_visibility_cell(visibility_front_buffer, x, y);
	const bool reflections = (cell->flags & _mesh_cell_has_reflection_flag) && !(view->flags & _render_view_omit_reflections_flag);
	const bool media_cell = cell->flags & (_mesh_cell_triangle0_is_media_flag | _mesh_cell_triangle1_is_media_flag);
	const bool flags_seen_as_objects = game && game->scoring == FLAG_VISIBILITY_SCORING && current_game_play_version() > FLAG_VISIBILITY_VERSION;
	int32_t guard = 0; // a damaged chain ends the cell
	for (int16_t index = cell->first_object_index; index != NONE && guard < MAXIMUM_OBJECTS_PER_MAP; ++guard)
	{
		const object_data *object = get_object_data(index);
		if (!object) break;
		const int16_t object_index = index;
		// The next index is read before any test can skip the object; otherwise a skipped object
		// would be visited again until the guard ran out.
		index = object->next_object_index;
		if (object->flags & (_object_is_invisible_flag | _object_is_not_rendered_flag)) continue;
		bool fully_visible = true;
		// Flags are exempt from the visibility test unless the scoring and play version say
		// otherwise.
		if ((object->owner != _object_is_flag || flags_seen_as_objects) && (object->flags & _object_respects_monster_visibility_flag))
		{
			// Bit 1 is needed to show the object at all, bit 2 to show it at full strength; with
			// bit 1 alone it is drawn at least half transparent.
			if (!(visibility & 1)) continue;
			fully_visible = (visibility & 2) && !(object->flags & _object_is_rendered_transparently_flag);
		}
		const bool under_media = media_cell
			&& mesh_texture_pixel_is_media(object->location.position.x >> 6, object->location.position.y >> 6);
		const bool geometry = object->geometry_index != NONE;
		// Media surface effects skip the upright pass and appear only through the reflection pass
		// below.
		if (!(object->flags & _object_is_media_surface_effect_flag))
		{
			if (geometry) build_render_object(view, region, false, object, object_index);
			else build_render_sprite(view, region, false, fully_visible, under_media, shadow_only, object, object_index);
		}
		if (reflections && !shadow_only)
		{
			if (geometry) build_render_object(view, region, true, object, object_index);
			else build_render_sprite(view, region, true, fully_visible, under_media, false, object, object_index);
		}
	}
}

// Feeds local sprites through build_render_sprite by dressing each one up as a temporary object.
// It lives only for the call and has no index in the object list.
static void build_local_sprites(view_data *view, mesh_region *region)
{
	int16_t count;
	const local_sprite_data *sprites = visible_local_sprites(view->tick_count, &count);
	for (int16_t i = 0; i < count; ++i)
	{
		const local_sprite_data &sprite = sprites[i];
		object_data object = {};
		object.identifier = -1;
		object.scale = SHORT_FIXED_ONE;
		object.location = sprite.location;
		object.owner = _object_is_garbage;
		object.animating_scenery_index = NONE;
		object.shape_collection_index = uint8_t(sprite.collection_index);
		object.shape_sequence_index = uint8_t(sprite.sequence_index);
		object.transfer_mode = _transfer_mode_transparent_fade_out;
		// The phase is divided by the period, so the period must not be zero; with a phase of 0
		// the result is 0.
		object.transfer_period = 1;
		// Zero is an ordinary object index, so the cleared fields must be set to NONE, or the
		// sprite would take object 0 as its parasite.
		object.next_object_index = object.parasitic_object_index = object.transparent_object_index = NONE;
		object.geometry_index = NONE;
		// An object index of NONE makes the sprite skip the selection and the overhead text, which
		// need a real object.
		build_render_sprite(view, region, false, true, false, false, &object, NONE);
	}
}

void build_objects_surface_list(view_data *view, mesh_region *region)
{
	if (!region || !mesh_is_loaded()) return;
	if (get_global_maps_mode() == _maps_mode_tiles && region->tile_coverage_list)
	{
		for (int16_t i = 0; i < region->tile_coverage_list_size; ++i)
		{
			// A width of at least 1 keeps the division below valid.
			const int32_t tile = region->tile_coverage_list[i], tile_width = std::max<int32_t>(get_mesh_tile_width(), 1);
			// Tiles are numbered row by row: with 16 tiles to a row, tile 35 is column 3, row 2.
			// Multiplying by the cells per tile gives its first cell.
			const int32_t cx = (tile % tile_width) * MESH_TILE_CELLS, cy = (tile / tile_width) * MESH_TILE_CELLS;
			for (int32_t y = cy; y < cy + MESH_TILE_CELLS; ++y)
				for (int32_t x = cx; x < cx + MESH_TILE_CELLS; ++x) build_render_objects_for_mesh_cell(view, region, x, y);
		}
	}
	else
	{
		// Both upper bounds are included although the region ends before them; the extra cells are
		// the border that build_render_objects_for_mesh_cell treats as shadow only.
		for (int32_t y = region->y0; y <= region->y1; ++y)
		{
			const mesh_span *span = mesh_region_span(region, y);
			if (!span || span->x0 >= span->x1) continue;
			for (int32_t x = span->x0; x <= span->x1; ++x) build_render_objects_for_mesh_cell(view, region, x, y);
		}
	}
	build_local_sprites(view, region);
}
