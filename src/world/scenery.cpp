// scenery: the 'scen' kind, placing scenery from markers, animating records,
// terrain marking and damage.
//
// Definitions and the animating array are the map's; nothing else is kept.
//
// Marking terrain (mark_cells_for_scenery): the box of cells from
// (point - radius) / 512 to (point + radius) / 512 in each axis, clamped to
// the mesh. Impassable: a radius below 256 takes the whole box (and marks
// the cell under the point once more); a larger one only the cells with a
// corner closer than the radius. Passable: the whole box, then every
// terrain-marking scenery object standing in the columns 3 west to 3 east of
// the box and the rows 3 south to 3 north of the box's first row marks its
// cells again (the box's first row, not its last: large boxes re-mark only
// near their southern edge).
#include "scenery.h"

#include <algorithm>

#include "collection_references.h"
#include "collections.h"
#include "damage.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "game_flags.h"
#include "game_version_access.h"
#include "markers.h"
#include "mesh.h"
#include "model_animations.h"
#include "model_collisions.h"
#include "models.h"
#include "new_game.h"
#include "objects.h"
#include "projectiles.h"
#include "record_bytes.h"
#include "world_digest.h"

#include "lockstep.h"

// Four 32-bit fields, two 16-bit fields, 4 bytes as they are, four tags, six
// 16-bit sequences, one 16-bit field, then 58 + 8 + 8 bytes as they are.
extern constexpr byte_swap_code scenery_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, _4byte, _4byte,
	_2byte, _2byte,
	4,
	_4byte, _4byte, _4byte, _4byte,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	_2byte,
	58, 8, 8,
	_end_bs_array
};
// The listed sizes must add up to the whole record: 16 + 4 + 4 + 16 + 12 + 2 + 58 + 8 + 8 = 128
// bytes. A field added to the structure without an entry in the table stops the build here.
static_assert(byte_swap_description_size(scenery_definition_byte_swapping_data) == sizeof(scenery_definition));

namespace {

// Value initialisation zeroes the record, and then each field where zero would name a real tag,
// sequence or scoring type is set to none. The indexes that postprocess_scenery_definition fills
// in stay zero here, so a default record is not ready for placing until it has been through that
// step.
constexpr scenery_definition make_default_scenery_definition(void)
{
	scenery_definition definition{};
	definition.collection_reference_tag = NONE_TAG;
	definition.object_tag = NONE_TAG;
	definition.projectile_tag = NONE_TAG;
	definition.valid_netgame_scoring_type = NONE;
	for (tag &group : definition.projectile_group_tags) group = NONE_TAG;
	for (int16_t &sequence : definition.sequence_indexes) sequence = NONE;
	return definition;
}

// Serves twice: as the default initializer of the definition kind and as the starting value of
// every successful decode_scenery_definition.
const scenery_definition default_scenery_definition = make_default_scenery_definition();

// The data pointer starts null, which is how initialize_scenery knows that the array still has to
// be set up. Objects keep their record index in an int8_t, so a maximum above 128 would no longer
// fit there.
datum_globals animating_scenery_array = {
	"anim. scenery", MAXIMUM_ANIMATING_SCENERY_PER_MAP, sizeof(animating_scenery_data), 0, 0, 0, 0, 0, nullptr, nullptr};

definition_globals *scenery_definitions(void)
{
	return get_definition_kind(_definition_kind_scenery);
}

// Gives NONE for an unset tag and for a kind that has no definitions loaded, so callers need only
// one test. Postprocessing checks optional tags against NONE_TAG first, to tell "not wanted" from
// "wanted but missing".
int16_t load_definition(int16_t kind, tag subgroup)
{
	if (subgroup == NONE_TAG) return NONE;
	definition_globals *definitions = get_definition_kind(kind);
	if (!definitions || definitions->count == NONE) return NONE;
	return try_definition_tag_to_index(definitions, subgroup, false);
}

// Without a game the normal difficulty applies, so markers can still be placed and compared
// against their minimum level.
int16_t game_difficulty(void)
{
	return game ? game->difficulty_level : int16_t(_difficulty_normal);
}

// Without a game this is NONE, which equals the default valid_netgame_scoring_type. A netgame flag
// left at that default therefore still passes the scoring test in new_scenery.
int16_t game_scoring(void)
{
	return game ? game->scoring : int16_t(NONE);
}

// A coordinate of -100 gives cell 0 here, where a right shift would give -1. The caller clamps the
// result to the mesh afterwards.
int32_t truncating_cell(world_distance coordinate)
{
	return coordinate / WORLD_ONE; // toward zero, as the box rule has it
}

// Writes the terrain byte of one cell (never a cell a model replaces) and
// tells the units.
void write_scenery_terrain(int32_t x, int32_t y, bool impassable)
{
	// The cell is used without a null test, so x and y must lie on the mesh.
	// mark_cells_for_scenery clamps them before it calls.
	mesh_cell *cell = get_mesh_cell(x, y);
	if (cell->flags & _mesh_cell_is_not_rendered_flag) return;
	const uint16_t terrain = impassable ? SCENERY_IMPASSABLE_TERRAIN_BYTE : SCENERY_PASSABLE_TERRAIN_BYTE;
	// Only the terrain byte is replaced; the other bits of the flags word belong to other users of
	// the cell and must survive.
	cell->flags = uint16_t((cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | terrain);
	tell_units_cell_terrain_changed(x, y);
}

// The comparison is strict: a corner exactly at the radius does not count as covered.
bool corner_within(const world_point2d *point, world_distance radius, world_distance x, world_distance y)
{
	const world_point2d corner = {x, y};
	return distance2d(point, &corner) < radius;
}

// The model covering the object's cell, NONE none.
int16_t model_under_object(const object_data *object)
{
	return get_model_index_from_mesh_cell(object->location.position.x >> WORLD_FRACTIONAL_BITS, object->location.position.y >> WORLD_FRACTIONAL_BITS);
}

// The owner test has to come before the lookup, because owner_index means a scenery definition
// only for this owner. Objects placed as dormant projectiles hold a projectile type there, and
// ruined scenery has become garbage; both give null, as does a null object.
const scenery_definition *definition_of_scenery_object(const object_data *object)
{
	return object && object->owner == _object_is_scenery ? get_scenery_definition(object->owner_index) : nullptr;
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_scenery(void)
{
	// A second call must not set the array up again, so the data pointer is tested. The marker
	// procedures and damage hook below are registered on every call, while the definition kind has
	// its own test further down.
	if (!animating_scenery_array.data) initialize_data(&animating_scenery_array);
	const marker_type_procedures procedures = {new_scenery_palette_entry, new_scenery, delete_object};
	register_marker_type_procedures(_marker_scenery, &procedures);
	damage_hooks damage = {};
	// The hook passes the object index first and accelerate_scenery takes it last, so this wrapper
	// only reorders the arguments.
	damage.accelerate_scenery = [](int16_t object_index, const damage_definition *definition, damage_data *data) {
		return accelerate_scenery(definition, data, object_index);
	};
	register_damage_hooks(&damage);
	// Everything after this line runs once. The procedures are set before initialize_definitions,
	// so the kind is complete when it is initialised.
	if (definition_kind_is_registered(scenery_definitions())) return;
	definition_kind_procedures kind{};
	kind.dependencies = scenery_definition_dependencies;
	kind.postprocess = postprocess_scenery_definition;
	kind.default_initializer = &default_scenery_definition;
	kind.byte_swapping_data = scenery_definition_byte_swapping_data;
	definition_kind_set_procedures(_definition_kind_scenery, &kind);
	initialize_definitions(scenery_definitions());
}

void initialize_scenery_for_new_map(void)
{
	// Both the animating records and the definitions belong to one map, so they are started
	// together here and disposed of together in dispose_scenery_from_old_map.
	initialize_data_for_new_map(&animating_scenery_array);
	initialize_definitions_for_new_map(scenery_definitions());
}

void dispose_scenery_from_old_map(void)
{
	dispose_data_from_old_map(&animating_scenery_array);
	dispose_definitions_from_old_map(scenery_definitions());
}

// ---------------------------------------------------------------- definitions

definition_globals *get_scenery_definitions(void)
{
	return scenery_definitions();
}

const scenery_definition *get_default_scenery_definition(void)
{
	return &default_scenery_definition;
}

// Accepts any index, including NONE from a failed load, and answers null when it is out of range
// or no definitions are loaded. Callers rely on this instead of checking the index themselves.
scenery_definition *get_scenery_definition(int16_t definition_index)
{
	definition_globals *definitions = scenery_definitions();
	if (!definitions || definitions->count == NONE || definition_index < 0 || definition_index >= definitions->count) return nullptr;
	return static_cast<scenery_definition *>(try_and_get_definition(definitions, definition_index));
}

void scenery_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user)
{
	auto *definition = static_cast<scenery_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition || !callback) return;
	// The object and the collection reference are reported even when unset, since postprocessing
	// refuses a definition without them. The projectile and the projectile groups are optional and
	// are reported only when they have a tag.
	callback(make_tag("obje"), definition->object_tag, user);
	callback(make_tag("core"), definition->collection_reference_tag, user);
	if (definition->projectile_tag != NONE_TAG) callback(make_tag("proj"), definition->projectile_tag, user);
	// The loop ends at the detonation group, the same bound that postprocess_scenery_definition
	// uses, so what is reported here and what is loaded there stay in step.
	for (int32_t i = 0; i <= _scenery_detonation_projectile_group; ++i)
	{
		if (definition->projectile_group_tags[i] != NONE_TAG) callback(make_tag("prgr"), definition->projectile_group_tags[i], user);
	}
}

// Turns the tags of a definition into the indexes used during play. A required part that is
// missing, or an optional one that is named but cannot be loaded, refuses the whole definition, so
// placing and damage can use the indexes without testing the object type again.
bool postprocess_scenery_definition(definition_globals *, int16_t, int32_t, void *record)
{
	auto *definition = static_cast<scenery_definition *>(record);
	// Stored records carry values in these index fields too. Clearing them first means a group
	// without a tag ends as NONE and not as whatever the record held.
	for (int16_t &type : definition->projectile_group_types) type = NONE;
	definition->impact_projectile_group_type = NONE;
	// new_scenery and scenery_marking_radius read the object definition through this index without
	// a null test, so a definition must not get past here without it.
	definition->object_type = load_definition(_definition_kind_object, definition->object_tag);
	if (definition->object_type == NONE)
		return refuse_definition("its object '%s' is missing or was refused", tag_to_string(definition->object_tag));
	const collection_reference *reference =
		find_collection_reference(definition->collection_reference_tag, &definition->collection_reference_index);
	if (!reference)
		return refuse_definition("its collection reference '%s' is missing or was refused", tag_to_string(definition->collection_reference_tag));
	definition->projectile_type = NONE;
	if (definition->projectile_tag != NONE_TAG)
	{
		definition->projectile_type = load_definition(_definition_kind_projectile, definition->projectile_tag);
		if (definition->projectile_type == NONE)
			return refuse_definition("its projectile '%s' is missing or was refused", tag_to_string(definition->projectile_tag));
	}
	for (int32_t i = 0; i <= _scenery_detonation_projectile_group; ++i)
	{
		if (definition->projectile_group_tags[i] == NONE_TAG) continue;
		definition->projectile_group_types[i] = load_definition(_definition_kind_projectile_group, definition->projectile_group_tags[i]);
		if (definition->projectile_group_types[i] == NONE)
			return refuse_definition("its projectile group '%s' is missing or was refused", tag_to_string(definition->projectile_group_tags[i]));
	}
	if (reference->collection_index != NONE)
	{
		// Only these two sequences are given to objects by the code below, so only these are
		// checked. A reference without a collection has nothing to check against and skips the
		// test.
		for (int16_t sequence : {_scenery_sequence_undamaged, _scenery_sequence_ruined})
		{
			if (!verify_sequence_index(reference->collection_index, definition->sequence_indexes[sequence]))
				return refuse_definition("its %s sequence #%d is not in its collection", sequence == _scenery_sequence_undamaged ? "undamaged" : "ruined",
					int(definition->sequence_indexes[sequence]));
		}
	}
	return true;
}

uint32_t get_scenery_definition_tag_header_user_data(void)
{
	return uint32_t(NONE);
}

// Writes the fields one after another in the order decode_scenery_definition reads them, so the
// two must change together. The total must be exactly SCENERY_DEFINITION_SIZE bytes, because the
// copy at the end takes the whole vector whatever its length. The runtime indexes are written as
// they stand in memory.
void encode_scenery_definition(const scenery_definition *definition, uint8_t stored[SCENERY_DEFINITION_SIZE])
{
	std::vector<uint8_t> bytes;
	record_put32(bytes, definition->flags);
	record_put32(bytes, definition->collection_reference_tag);
	record_put32(bytes, definition->object_tag);
	record_put32(bytes, definition->projectile_tag);
	record_put16(bytes, uint16_t(definition->valid_netgame_scoring_type));
	record_put16(bytes, uint16_t(definition->netgame_flag_number));
	for (int16_t word : definition->reserved0) record_put16(bytes, uint16_t(word));
	for (tag group : definition->projectile_group_tags) record_put32(bytes, group);
	for (int16_t sequence : definition->sequence_indexes) record_put16(bytes, uint16_t(sequence));
	record_put16(bytes, uint16_t(definition->model_permutation_delta));
	for (int16_t word : definition->reserved1) record_put16(bytes, uint16_t(word));
	for (int16_t type : definition->projectile_group_types) record_put16(bytes, uint16_t(type));
	for (int16_t word : {definition->collection_reference_index, definition->impact_projectile_group_type, definition->object_type,
			 definition->projectile_type})
		record_put16(bytes, uint16_t(word));
	std::copy(bytes.begin(), bytes.end(), stored);
}

// A null or short buffer fails before the output is touched; extra bytes after the record are
// ignored. The offsets follow the field sizes, for example four tags from byte 24 end at 40, where
// the six sequences begin, and those end at 52.
bool decode_scenery_definition(const uint8_t *stored, int32_t size, scenery_definition *definition)
{
	if (!stored || size < SCENERY_DEFINITION_SIZE) return false;
	*definition = default_scenery_definition;
	definition->flags = load_be32(stored);
	definition->collection_reference_tag = load_be32(stored + 4);
	definition->object_tag = load_be32(stored + 8);
	definition->projectile_tag = load_be32(stored + 12);
	definition->valid_netgame_scoring_type = int16_t(load_be16(stored + 16));
	definition->netgame_flag_number = int16_t(load_be16(stored + 18));
	for (int32_t i = 0; i < 2; ++i) definition->reserved0[i] = int16_t(load_be16(stored + 20 + 2 * i));
	for (int32_t i = 0; i < NUMBER_OF_SCENERY_PROJECTILE_GROUPS; ++i) definition->projectile_group_tags[i] = load_be32(stored + 24 + 4 * i);
	for (int32_t i = 0; i < NUMBER_OF_SCENERY_SEQUENCES; ++i) definition->sequence_indexes[i] = int16_t(load_be16(stored + 40 + 2 * i));
	definition->model_permutation_delta = int16_t(load_be16(stored + 52));
	// 29 words of 2 bytes fill bytes 54 to 111, which puts the projectile group types at 112.
	for (int32_t i = 0; i < 29; ++i) definition->reserved1[i] = int16_t(load_be16(stored + 54 + 2 * i));
	for (int32_t i = 0; i < NUMBER_OF_SCENERY_PROJECTILE_GROUPS; ++i) definition->projectile_group_types[i] = int16_t(load_be16(stored + 112 + 2 * i));
	// These last four indexes, like the group types before them, are only carried along;
	// postprocess_scenery_definition replaces them with values for the loaded map.
	definition->collection_reference_index = int16_t(load_be16(stored + 120));
	definition->impact_projectile_group_type = int16_t(load_be16(stored + 122));
	definition->object_type = int16_t(load_be16(stored + 124));
	definition->projectile_type = int16_t(load_be16(stored + 126));
	return true;
}

// ---------------------------------------------------------------- placing

void new_scenery_palette_entry(marker_palette_entry *entry)
{
	// A tag that does not load leaves NONE here. new_scenery then finds no definition for the
	// entry and places nothing for its markers.
	entry->tag_index = load_definition(_definition_kind_scenery, entry->tag);
}

// Uses the upper limit of the object's scale and not the scale drawn for one object, so marking
// and later clearing use the same radius. Scales have 8 fractional bits: a world radius of 300
// with a lower bound of 256 and a delta of 64 gives 300 * 320 >> 8 = 375. Without a definition,
// reference or sequence the radius is 0, which still marks the cell under the point.
int16_t scenery_marking_radius(const scenery_definition *definition)
{
	const collection_reference *reference = definition ? get_collection_reference(definition->collection_reference_index) : nullptr;
	const sequence_data *sequence =
		reference ? get_sequence(reference->collection_index, definition->sequence_indexes[_scenery_sequence_undamaged]) : nullptr;
	if (!sequence) return 0;
	const object_definition *object = get_object_definition(definition->object_type);
	return int16_t((int32_t(sequence->world_radius) * (int32_t(object->scale_lower_bound) + object->scale_delta)) >> 8);
}

// Places one marker's scenery and returns its object index, or NONE when nothing remains on the
// map. The order matters: the shape is set before the object is copied for its animating record,
// and the marker is filled in before new_flag receives it.
int16_t new_scenery(marker_data *marker)
{
	// 1.
	marker->data_index = NONE;
	// Cleared before any early return, so a marker that places nothing does not keep an object
	// from an earlier placing.
	marker->data_identifier = NONE;
	vassert(marker->minimum_difficulty_level >= 0 && marker->minimum_difficulty_level < NUMBER_OF_DIFFICULTY_LEVELS,
		"marker->minimum_difficulty_level>=0 && marker->minimum_difficulty_level<NUMBER_OF_DIFFICULTY_LEVELS");
	marker_palette_entry *entry = get_marker_palette_entry(_marker_scenery, marker->palette_index);
	if (!entry || !palette_compatible_with_game_scoring(entry)) return NONE;
	// A marker appears at its minimum difficulty and above; below that it places nothing and draws
	// no random numbers.
	if (game_difficulty() < marker->minimum_difficulty_level) return NONE;
	const scenery_definition *definition = get_scenery_definition(entry->tag_index);
	if (!definition) return NONE;
	const collection_reference *reference = get_collection_reference(definition->collection_reference_index);
	if (!reference) return NONE;
	const object_definition *object_definition = get_object_definition(definition->object_type);

	// 2. The draws: colour table, scale, yaw, pitch.
	new_object_data request = {};
	request.flags = _new_object_on_ground_flag;
	request.type = definition->object_type;
	// Scenery with a projectile type becomes a dormant projectile from the start. It then no
	// longer counts as scenery for accelerate_scenery or for the re-marking scan, and its owner
	// index is the projectile type.
	if (definition->projectile_type != NONE)
	{
		request.owner = _object_is_dormant_projectile;
		request.owner_index = definition->projectile_type;
	}
	else
	{
		request.owner = _object_is_scenery;
		request.owner_index = entry->tag_index;
	}
	request.collection_index = reference->collection_index;
	// Drawn even when there is a single colour table, so the number of draws does not depend on
	// the collection reference. Moving, adding or dropping a draw shifts the results of all draws
	// after it.
	const uint16_t color_draw = vael_random();
	// The lower limit of 1 keeps the modulo below from dividing by zero, and the upper limit keeps
	// the result inside the table. With 3 permutations a draw of 7 picks entry 1.
	const int16_t permutations = std::clamp<int16_t>(reference->number_of_permutations, 1, MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE);
	request.color_table_index = reference->color_table_indexes[color_draw % uint16_t(permutations)];
	request.location = marker->location;
	request.scale = object_definition->scale_lower_bound;
	if (object_definition->scale_delta >= 1)
	{
		// A 16-bit draw is scaled to the range 0 to delta - 1: with a delta of 64, a draw of 32768
		// adds 32 and the largest draw, 65535, adds 63. The product of two such values still fits
		// in 32 bits. A delta below 1 skips the draw altogether.
		request.scale = int16_t(request.scale + ((int32_t(object_definition->scale_delta) * vael_random()) >> 16));
	}
	if (definition->flags & _scenery_has_random_facing_flag)
	{
		request.location.yaw = vael_random();
		request.location.pitch = vael_random();
	}

	// 3.
	const int16_t object_index = new_object(&request);
	// The random draws have been used by now even though no object was made; the marker still says
	// NONE from step 1.
	if (object_index == NONE) return NONE;
	object_data *object = get_object_data(object_index);
	object->animating_scenery_index = NONE;

	// 4.
	set_object_shape(object_index, definition->sequence_indexes[_scenery_sequence_undamaged], SHORT_FIXED_ONE, _transfer_mode_none, 0,
		SCENERY_SHAPE_FLAGS, false);
	if (definition->flags & _scenery_is_solid_flag) object->flags |= _object_is_solid_flag;
	if (definition->flags & _scenery_respects_monster_visibility_flag) object->flags |= _object_respects_monster_visibility_flag;
	object->flags |= _object_at_rest_flag;
	// Scenery whose damage or destruction drives a model animation asks to be included in
	// explosions, but only from this play version on; games at earlier versions run without the
	// flag.
	if (current_game_play_version() >= SCENERY_JOINS_EXPLOSIONS_VERSION &&
		(definition->flags & (_scenery_vitality_affects_model_animation_flag | _scenery_destruction_starts_model_animation_flag)))
	{
		object->flags |= _object_must_be_included_in_explosions_flag;
	}

	// 5.
	marker->data_index = object_index;
	// The identifier is kept beside the index because object slots are reused; the index alone
	// could come to mean another object.
	marker->data_identifier = object->identifier;
	entry->count = int16_t(entry->count + 1);

	// 6.
	const world_point2d position = {object->location.position.x, object->location.position.y};
	if (definition->flags & _scenery_marks_terrain_impassable_flag)
	{
		mark_cells_for_scenery(&position, scenery_marking_radius(definition), true);
	}

	// The record an animating object takes is made from these, also when the
	// object is deleted below.
	const object_data shown = *object;

	// 7.
	bool deleted = false;
	if (definition->flags & _scenery_is_netgame_flag_flag)
	{
		const int16_t scoring = game_scoring();
		bool keep = false;
		// The qdx variant also accepts flags made for plain king of the hill, but not the other
		// way round. Matching the scoring is not enough: new_flag must also accept the marker, or
		// the object is deleted again.
		if (scoring == definition->valid_netgame_scoring_type ||
			(scoring == _game_scoring_king_of_the_hill_qdx && definition->valid_netgame_scoring_type == _game_scoring_king_of_the_hill))
		{
			keep = new_flag(marker, definition->netgame_flag_number);
		}
		if (!keep)
		{
			delete_object(object_index);
			// The marker forgets it, so that nothing deletes the slot's next object.
			marker->data_index = NONE;
			marker->data_identifier = NONE;
			deleted = true;
		}
	}

	// 8.
	if (definition->flags & _scenery_animates_flag)
	{
		const int16_t record_index = new_datum(&animating_scenery_array);
		// After a deletion the slot must not be written to, so the object is fetched again only
		// when it is still there, and each write through this pointer is guarded. The record
		// itself is filled from the copy made earlier.
		object_data *live = deleted ? nullptr : get_object_data(object_index);
		if (record_index == NONE)
		{
			if (live) live->animating_scenery_index = NONE;
		}
		else
		{
			animating_scenery_data *record = get_animating_scenery_data(record_index);
			record->flags = (shown.flags & _object_animates_backwards_flag) ? _scenery_animates_backwards_flag : 0;
			record->object_index = object_index;
			record->shape_collection_index = shown.shape_collection_index;
			record->shape_sequence_index = shown.shape_sequence_index;
			record->shape_frame_index = shown.shape_frame_index;
			record->shape_phase = shown.shape_phase;
			record->shape_ticks_per_frame = shown.shape_ticks_per_frame;
			record->ticks_elapsed = 0;
			if (live) live->animating_scenery_index = int8_t(record_index);
		}
	}
	return deleted ? int16_t(NONE) : object_index;
}

// ---------------------------------------------------------------- animating

int16_t new_animating_scenery(int16_t object_index, uint16_t flags)
{
	object_data *object = get_object_data(object_index);
	if (!object) return NONE;
	// Starts from the object's current shape, frame and phase, so the animation goes on from what
	// is shown now. When the array is full the object is left without a record and the caller gets
	// NONE.
	const int16_t record_index = new_datum(&animating_scenery_array);
	if (record_index == NONE)
	{
		object->animating_scenery_index = NONE;
		return NONE;
	}
	animating_scenery_data *record = get_animating_scenery_data(record_index);
	record->flags = flags;
	// The direction comes from the object and is added to the flags the caller passed.
	if (object->flags & _object_animates_backwards_flag) record->flags |= _scenery_animates_backwards_flag;
	record->object_index = object_index;
	record->shape_collection_index = object->shape_collection_index;
	record->shape_sequence_index = object->shape_sequence_index;
	record->shape_frame_index = object->shape_frame_index;
	record->shape_phase = object->shape_phase;
	record->shape_ticks_per_frame = object->shape_ticks_per_frame;
	record->ticks_elapsed = 0;
	object->animating_scenery_index = int8_t(record_index);
	return record_index;
}

// Gives null for an index out of range and before the array is in use, so loops and callers can
// pass any index and skip what is not there.
animating_scenery_data *get_animating_scenery_data(int16_t index)
{
	if (animating_scenery_array.count == NONE || index < 0 || index >= MAXIMUM_ANIMATING_SCENERY_PER_MAP) return nullptr;
	return static_cast<animating_scenery_data *>(try_and_get_datum(&animating_scenery_array, index));
}

void update_animating_scenery(void)
{
	if (animating_scenery_array.count == NONE) return;
	for (int16_t index = 0; index < animating_scenery_array.count; ++index)
	{
		animating_scenery_data *record = get_animating_scenery_data(index);
		if (!record) continue;
		// A rate of zero or below holds the frame still, though ticks_elapsed below goes on
		// counting. At 3 ticks per frame the phase runs 1, 2, 0 and the frame changes on every
		// third update.
		if (record->shape_ticks_per_frame > 0)
		{
			record->shape_phase = record->shape_phase + 1;
			if (record->shape_phase >= record->shape_ticks_per_frame)
			{
				record->shape_phase = 0;
				const sequence_data *sequence = get_sequence(record->shape_collection_index, record->shape_sequence_index);
				if (sequence)
				{
					vael_assert(sequence->frames_per_view >= 1);
					const int16_t last = int16_t(sequence->frames_per_view - 1);
					if (record->flags & _scenery_animates_backwards_flag)
					{
						// Running backwards wraps from frame 0 to the last frame and ignores
						// loop_frame.
						record->shape_frame_index = record->shape_frame_index <= 0 ? int8_t(last) : int8_t(record->shape_frame_index - 1);
					}
					else
					{
						// Running forwards returns to loop_frame and not to 0: with 6 frames and a
						// loop frame of 2, the frames are 0 to 5 once and then 2 to 5 repeatedly.
						// Comparing with >= also brings back a frame index beyond the end of the
						// sequence.
						record->shape_frame_index =
							record->shape_frame_index >= last ? int8_t(sequence->loop_frame) : int8_t(record->shape_frame_index + 1);
					}
				}
			}
		}
		record->ticks_elapsed = wrap_add(record->ticks_elapsed, 1);
	}
}

void get_animation_parameters_for_scenery(int16_t index, int16_t *sequence_index, int16_t *frame_index)
{
	// Without a record the outputs are left untouched, so the caller must put its own values in
	// them first. Either pointer may be null when that value is not wanted.
	const animating_scenery_data *record = index == NONE ? nullptr : get_animating_scenery_data(index);
	if (!record) return;
	if (sequence_index) *sequence_index = record->shape_sequence_index;
	if (frame_index) *frame_index = record->shape_frame_index;
}

// ---------------------------------------------------------------- terrain

void mark_cells_for_scenery(const world_point2d *point, world_distance radius, bool impassable)
{
	if (!mesh_is_loaded()) return;
	const int32_t last_x = get_mesh_width() - 1, last_y = get_mesh_height_in_cells() - 1;
	// For a point at x = 1000 and a radius of 300 the columns are 700 / 512 = 1 to 1300 / 512 = 2.
	// Clamping both ends keeps at least one cell in the box, so a point outside the mesh affects
	// cells on its edge.
	const int32_t x0 = std::clamp<int32_t>(truncating_cell(point->x - radius), 0, last_x);
	const int32_t y0 = std::clamp<int32_t>(truncating_cell(point->y - radius), 0, last_y);
	const int32_t x1 = std::clamp<int32_t>(truncating_cell(point->x + radius), 0, last_x);
	const int32_t y1 = std::clamp<int32_t>(truncating_cell(point->y + radius), 0, last_y);

	if (impassable)
	{
		for (int32_t y = y0; y <= y1; ++y)
		{
			for (int32_t x = x0; x <= x1; ++x)
			{
				// The corners of a cell are its indexes times WORLD_ONE, plus one cell to the east
				// and north. With the point at (1000, 1000) and a radius of 300, the corner at
				// (1024, 1024) is about 34 away, so all four cells meeting there are marked. A
				// cell the circle enters only through a side, without reaching a corner, stays as
				// it was.
				const world_distance wx = x * WORLD_ONE, wy = y * WORLD_ONE;
				if (radius < 256 || corner_within(point, radius, wx, wy) || corner_within(point, radius, wx + WORLD_ONE, wy) ||
					corner_within(point, radius, wx + WORLD_ONE, wy + WORLD_ONE) || corner_within(point, radius, wx, wy + WORLD_ONE))
				{
					write_scenery_terrain(x, y, true);
				}
			}
		}
		if (radius < 256)
		{
			write_scenery_terrain(std::clamp<int32_t>(point->x >> WORLD_FRACTIONAL_BITS, 0, last_x),
				std::clamp<int32_t>(point->y >> WORLD_FRACTIONAL_BITS, 0, last_y), true);
		}
		// Marking as impassable ends here and never scans for neighbours. This is what keeps the
		// recursion below to a single level.
		return;
	}

	// The whole box is cleared before any neighbour marks again; the other way round, this loop
	// would wipe out the cells of scenery that is still standing.
	for (int32_t y = y0; y <= y1; ++y)
		for (int32_t x = x0; x <= x1; ++x) write_scenery_terrain(x, y, false);

	// Overlapping scenery marks its cells again (rows around the box's first row).
	const int32_t sx0 = std::max<int32_t>(x0 - CELL_MARKING_SCAN_RADIUS, 0), sx1 = std::min<int32_t>(x1 + CELL_MARKING_SCAN_RADIUS, last_x);
	// With a box of rows 10 to 20 and a scan radius of 3, the rows scanned are 7 to 13.
	const int32_t sy0 = std::max<int32_t>(y0 - CELL_MARKING_SCAN_RADIUS, 0), sy1 = std::min<int32_t>(y0 + CELL_MARKING_SCAN_RADIUS, last_y);
	for (int32_t y = sy0; y <= sy1; ++y)
	{
		for (int32_t x = sx0; x <= sx1; ++x)
		{
			// Walks the chain of objects standing in the cell. An index without an object ends the
			// walk for this cell only.
			for (int16_t object_index = get_mesh_cell(x, y)->first_object_index; object_index != NONE;)
			{
				const object_data *object = get_object_data(object_index);
				if (!object) break;
				const int16_t next = object->next_object_index;
				const scenery_definition *definition = definition_of_scenery_object(object);
				if (definition && (definition->flags & _scenery_marks_terrain_impassable_flag))
				{
					// Each neighbour marks with its own position and radius, which may reach
					// beyond the cleared box. The object being removed must already be deleted, or
					// it would be found here and mark its own cells again.
					const world_point2d position = {object->location.position.x, object->location.position.y};
					mark_cells_for_scenery(&position, scenery_marking_radius(definition), true);
				}
				object_index = next;
			}
		}
	}
}

// ---------------------------------------------------------------- damage

void vitality_affects_model_animation(int16_t object_index, bool last_frame)
{
	// Shows the damage of scenery through the model it stands on: the model's animation is moved
	// to a frame that matches the lost vitality, and the object is then set on the new surface.
	// Nothing happens unless a model lies under the object and a model animation owns that model.
	object_data *object = get_object_data(object_index);
	if (!object) return;
	const model_data *model = get_model_data(model_under_object(object));
	if (!model || model->owner_model_animation_index == NONE) return;
	const int16_t animation_index = model->owner_model_animation_index;
	const model_animation_data *animation = get_model_animation_data(animation_index);
	const model_animation_definition *definition = animation ? get_model_animation_definition(animation->type) : nullptr;
	if (!definition) return;
	const int32_t frames = definition->number_of_frames;
	int32_t frame = frames - 1;
	if (!last_frame)
	{
		// Vitality 50 of 100 gives 255 - 128 = 127, and with 11 frames 127 * 10 >> 8 is frame 4.
		// Even vitality 0 gives only frame 9, so the final frame 10 is reached through last_frame
		// alone. A maximum of 0 counts as fully damaged and avoids the division.
		const int32_t damaged = object->maximum_vitality ? 255 - (int32_t(object->vitality) * 256) / object->maximum_vitality : 255;
		frame = (damaged * (frames - 1)) >> 8;
	}
	// An unchanged frame leaves the model as it is, so the object's height need not be worked out
	// again.
	if (frame == animation->current_frame_index) return;
	jump_model_animation_to_frame(animation_index, int16_t(frame));

	// The object rides the new model: a hit test straight down onto it.
	const int16_t new_model_index = get_model_animation_data(animation_index)->current_model_index;
	world_point3d &position = object->location.position;
	const world_point2d flat = {position.x, position.y};
	const world_distance land = get_mesh_height(&flat, _mesh_height_ground);
	const world_point3d top = {position.x, position.y, 4096};
	world_point3d hit = {position.x, position.y, land};
	// With no model or no hit the object goes to ground height; hit.z is set back explicitly
	// because the test was handed hit to work with.
	if (new_model_index == NONE || !object_hit_model_index(new_model_index, &top, &hit, nullptr, 0)) hit.z = land;
	position.z = hit.z;
}

bool accelerate_scenery(const damage_definition *definition, damage_data *data, int16_t object_index)
{
	// Applies one damage to a scenery object and returns true only when that destroyed it.
	// Anything not owned as scenery is turned away, which includes scenery already ruined, so a
	// ruin cannot be destroyed a second time through this path.
	object_data *object = get_object_data(object_index);
	const scenery_definition *scenery = definition_of_scenery_object(object);
	if (!object || !scenery || !definition || !data) return false;

	// 1.
	if (current_game_play_version() >= SCENERY_IGNORES_HOLD_HEALING_AND_CHARM_VERSION &&
		(definition->type == _damage_hold || definition->type == _damage_healing || definition->type == _damage_charm))
	{
		// Leaves before damage_object, so these three damage types do not touch the vitality at
		// all. At earlier play versions they go on and count like other damage.
		return false;
	}

	// 2.
	uint16_t result = 0;
	const bool destroyed = damage_object(object_index, definition, data->damage, 0, &result, nullptr);
	// Decides the end of a destroyed object: with a ruined sequence it stays as garbage, without
	// one it is deleted in step 6.
	const bool has_ruin = scenery->sequence_indexes[_scenery_sequence_ruined] != NONE;
	int16_t group = NONE;
	if (destroyed)
	{
		// 3.
		if (scenery->flags & _scenery_vitality_affects_model_animation_flag) vitality_affects_model_animation(object_index, true);
		if (scenery->flags & _scenery_destruction_starts_model_animation_flag)
		{
			// The model is looked up anew, since moving the animation to its last frame just
			// before may have changed which model lies here.
			const model_data *model = get_model_data(model_under_object(object));
			if (model && model->owner_model_animation_index != NONE) start_model_animation(model->owner_model_animation_index);
		}
		world_point3d center;
		get_object_point(1, object_index, &center);
		world_vector3d push;
		line_segment_to_vector(&push, &center, &data->epicenter, data->velocity); // away from the epicentre
		// The push is added to the velocity the object already has, and does not replace it.
		object->location.velocity.i = int16_t(object->location.velocity.i + push.i);
		object->location.velocity.j = int16_t(object->location.velocity.j + push.j);
		object->location.velocity.k = int16_t(object->location.velocity.k + push.k);
		if (scenery->flags & _scenery_adjusts_model_permutation_flag)
		{
			const int16_t model_index = model_under_object(object);
			const model_data *model = get_model_data(model_index);
			const model_definition *model_definition = model ? get_model_definition(model->type) : nullptr;
			if (model && model_definition)
			{
				new_model_effect_data effect = {};
				effect.flags = _permutation_change_only_flag;
				effect.duration = 0;
				effect.new_permutation = NO_PERMUTATION_CHANGE;
				// The new permutation is held between 0 and the last one: permutation 2 with a
				// delta of 3 in a model of 4 gives 3. The inner maximum keeps the upper limit from
				// falling below 0 for a model without permutations, as std::clamp needs ordered
				// limits.
				effect.set_permutation = std::clamp<int32_t>(int32_t(model->model_permutation) + scenery->model_permutation_delta, 0,
					std::max<int32_t>(0, model_definition->model_permutation_count - 1));
				effect.material_fading_index = 0;
				effect.material_final_transparency = 0;
				effect.projectile_type_to_create = NONE_TAG;
				new_model_effect(model_index, NONE, &effect);
			}
		}
		if (has_ruin)
		{
			set_object_shape(object_index, scenery->sequence_indexes[_scenery_sequence_ruined], SHORT_FIXED_ONE, _transfer_mode_none, 0, 0, false);
			// A ruin no longer blocks, and as garbage it is passed over by later damage here and
			// by the re-marking scan. The terrain it marked is not cleared by this function, since
			// step 6 covers only objects without a ruin.
			object->flags &= ~_object_is_solid_flag;
			object->owner = _object_is_garbage;
		}
		group = scenery->projectile_group_types[_scenery_detonation_projectile_group];
	}
	else
	{
		// 4.
		if (result & _object_damage_absorbed_flag) return false;
		// Reached only when the hit was not absorbed; an absorbed one neither moves the animation
		// nor creates the impact group.
		if (scenery->flags & _scenery_vitality_affects_model_animation_flag) vitality_affects_model_animation(object_index, false);
		group = scenery->projectile_group_types[_scenery_impact_projectile_group];
	}

	// 5.
	if (group != NONE)
	{
		// Written into the caller's damage data, so that it can see that the obstacle has supplied
		// the projectile group and which one it was.
		data->flags |= _detonation_projectile_group_handled_by_obstacle_flag;
		data->detonation_projectile_group_type = group;
		new_projectile_group_data request = {};
		request.type = group;
		// The group names the object as owner and as bounds, so it has to be created before step 6
		// deletes that object.
		request.owner_object_index = request.bounds_object_index = object_index;
		request.owner_monster_index = NONE;
		request.epicenter = data->epicenter;
		request.velocity = data->velocity;
		new_projectile_group(&request);
	}

	// 6.
	if (destroyed && !has_ruin)
	{
		// The flag, position and radius are gathered before the deletion, as the object's data may
		// not be read after it. Clearing the cells follows the deletion, so the scan in
		// mark_cells_for_scenery does not find this object and mark them again.
		const bool marks = scenery->flags & _scenery_marks_terrain_impassable_flag;
		const world_point2d position = {object->location.position.x, object->location.position.y};
		const int16_t radius = scenery_marking_radius(scenery);
		delete_object(object_index);
		if (marks) mark_cells_for_scenery(&position, radius, false);
	}
	return destroyed;
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member animating_scenery_digest_members[] = {VAEL_DIGEST_VALUE(animating_scenery_data, identifier),
	VAEL_DIGEST_VALUE(animating_scenery_data, flags), VAEL_DIGEST_VALUE(animating_scenery_data, object_index),
	VAEL_DIGEST_VALUE(animating_scenery_data, shape_collection_index),
	VAEL_DIGEST_VALUE(animating_scenery_data, shape_sequence_index), VAEL_DIGEST_VALUE(animating_scenery_data, shape_frame_index),
	VAEL_DIGEST_UNUSED(animating_scenery_data, unused), VAEL_DIGEST_VALUE(animating_scenery_data, shape_phase),
	VAEL_DIGEST_VALUE(animating_scenery_data, shape_ticks_per_frame), VAEL_DIGEST_VALUE(animating_scenery_data, ticks_elapsed)};
VAEL_DIGEST_DESCRIPTION(animating_scenery, animating_scenery_data);

void add_scenery_to_world_digest(world_digest *digest)
{
	// Only the animating records are added here. A new field in animating_scenery_data needs its
	// own entry in the member list above to count in the digest.
	world_digest_add_datum_array(digest, &animating_scenery_array, &animating_scenery_digest_description);
}
