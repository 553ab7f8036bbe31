// The local selection on a map of demo units: set operations and their
// limits, select all over a rendered frame, presets, removal of units that
// die, the common inventory and the status-bar texts cut to their buffers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "selection_fixture.h"

namespace
{

using namespace selection_fixture_data;

// The projectile type of an inventory entry, by its definition.
int16_t entry_type(int16_t index)
{
	const projectile_definition *definition = get_selection_inventory_projectile(index);
	for (int16_t type = 0; definition && type < get_projectile_definitions()->count; ++type)
	{
		if (get_projectile_definition(type) == definition) return type;
	}
	return NONE;
}

std::string text_of(void (*query)(char *, int16_t), int16_t size)
{
	std::vector<char> buffer(size_t(size) + 8, '#');
	query(buffer.data(), size);
	EXPECT_EQ(buffer[size_t(size)], '#') << "written past the buffer";
	return std::string(buffer.data());
}

} // namespace

// Add, subtract and invert; the marks follow the current selection, and a
// change drops the stored waypoints; the 127th unit does not fit.
TEST_F(selection_test, set_operations_and_the_cap)
{
	start_map(127, 0);
	selection_data &selection = current();
	const int16_t a = swordsman_units[0], b = swordsman_units[1];
	EXPECT_EQ(adjust_monster_index_in_selection(&selection, a, _adjust_selection_add), 0);
	EXPECT_EQ(adjust_monster_index_in_selection(&selection, b, _adjust_selection_add), 1);
	EXPECT_EQ(adjust_monster_index_in_selection(&selection, a, _adjust_selection_add), 0) << "already present: its position";
	EXPECT_TRUE(body(a)->flags & _object_is_selected_flag);
	get_selection_globals()->waypoint_count = 2;
	EXPECT_EQ(adjust_monster_index_in_selection(&selection, a, _adjust_selection_subtract), NONE);
	EXPECT_EQ(get_selection_globals()->waypoint_count, 0);
	EXPECT_FALSE(body(a)->flags & _object_is_selected_flag);
	EXPECT_EQ(members(selection), (std::vector<int16_t>{b}));
	EXPECT_EQ(adjust_monster_index_in_selection(&selection, a, _adjust_selection_invert), 1);
	EXPECT_EQ(adjust_monster_index_in_selection(&selection, b, _adjust_selection_invert), NONE);
	EXPECT_EQ(members(selection), (std::vector<int16_t>{a}));
	EXPECT_EQ(find_monster_index_in_current_selection(a), 0);
	EXPECT_EQ(find_monster_index_in_current_selection(b), NONE);

	// A set other than the current selection leaves the marks alone.
	selection_data other{};
	adjust_monster_index_in_selection(&other, b, _adjust_selection_add);
	EXPECT_FALSE(body(b)->flags & _object_is_selected_flag);
	EXPECT_TRUE(other.flags & _selection_is_dirty_flag);

	select_nothing();
	for (int16_t index : swordsman_units) add_monster_index_to_current_selection(index);
	EXPECT_EQ(get_current_selection_count(), MAXIMUM_NUMBER_OF_SELECTED_MONSTERS);
	EXPECT_FALSE(body(swordsman_units[126])->flags & _object_is_selected_flag);
	EXPECT_EQ(get_current_selection_index(125), swordsman_units[125]);
	EXPECT_EQ(get_current_selection_index(126), NONE);
	EXPECT_NE(log_text().find("index<selection_globals->current_selection.count"), std::string::npos);
}

// Ambient creatures and inanimate objects never enter a live game's
// selection; a replay takes any unit.
TEST_F(selection_test, ambient_and_inanimate_units_only_in_replays)
{
	start_map(1, 2);
	struct
	{
		const char *name;
		void (*make)(monster_definition *);
	} kinds[] = {
		{"ambient life", [](monster_definition *d) { d->monster_class = _monster_class_ambient_life; }},
		{"inanimate", [](monster_definition *d) { d->flags |= _monster_is_inanimate_object_flag; }},
	};
	const monster_definition saved = *definition(archer_units[0]);
	for (const auto &kind : kinds)
	{
		*definition(archer_units[0]) = saved;
		kind.make(definition(archer_units[0]));
		game->type = _game_type_local;
		select_nothing();
		EXPECT_EQ(add_monster_index_to_current_selection(archer_units[0]), NONE) << kind.name;
		EXPECT_EQ(get_current_selection_count(), 0) << kind.name;
		game->type = _game_type_replay;
		EXPECT_EQ(add_monster_index_to_current_selection(archer_units[0]), 0) << kind.name;
	}
	*definition(archer_units[0]) = saved;
	game->type = _game_type_local;
}

// Select all takes every own unit of the frame; again, it empties the
// selection. Select nothing clears every mark.
TEST_F(selection_test, select_all_twice_and_select_nothing)
{
	start_map(3, 2);
	render({swordsman_units[0], archer_units[0], swordsman_units[2], swordsman_units[1]});
	select_all();
	EXPECT_EQ(members(current()), (std::vector<int16_t>{swordsman_units[0], swordsman_units[2], swordsman_units[1]}));
	select_all();
	EXPECT_EQ(get_current_selection_count(), 0);
	select_all();
	EXPECT_EQ(get_current_selection_count(), 3);

	body(archer_units[1])->flags |= _object_is_attack_highlighted_flag | _object_is_mouseover_highlighted_flag;
	select_nothing();
	EXPECT_EQ(get_current_selection_count(), 0);
	EXPECT_EQ(current().flags, uint16_t(_selection_is_dirty_flag));
	for (int16_t index : {swordsman_units[0], archer_units[1]})
	{
		EXPECT_EQ(body(index)->flags & (_object_is_selected_flag | _object_is_attack_highlighted_flag | _object_is_mouseover_highlighted_flag),
			0u);
	}
	EXPECT_TRUE(get_selection_globals()->none_selected);

	game->type = _game_type_replay;
	select_all();
	EXPECT_EQ(get_current_selection_count(), 0) << "no select all in a replay";
	game->type = _game_type_local;
}

// Presets are tried from the one after the last match; an exact match needs
// every commandable unit of the preset selected, a sloppy one only holds
// the selection.
TEST_F(selection_test, presets_and_their_hint)
{
	start_map(4, 0);
	const int16_t a = swordsman_units[0], b = swordsman_units[1], c = swordsman_units[2];
	selection_global_data *globals = get_selection_globals();
	auto preset = [&](int16_t index, std::initializer_list<int16_t> units) {
		selection_data &p = globals->preset_selections[index];
		p = {};
		for (int16_t u : units) p.monster_indexes[p.count++] = u;
	};
	preset(3, {a, b});
	preset(7, {b, a});
	preset(9, {a, b, c});
	select({a, b});
	EXPECT_EQ(match_current_selection_preset(false), 3);
	EXPECT_EQ(match_current_selection_preset(false), 7);
	EXPECT_EQ(match_current_selection_preset(false), 3) << "wrapping past 15 and 9, which holds more";
	EXPECT_EQ(match_current_selection_preset(true), 7);
	EXPECT_EQ(match_current_selection_preset(true), 9) << "sloppy: holding the selection is enough";

	select({c});
	EXPECT_EQ(match_current_selection_preset(false), NONE);
	select_nothing();
	EXPECT_EQ(match_current_selection_preset(true), NONE) << "an empty selection matches nothing";

	// A film's preset command: identifiers of units that still exist.
	const int16_t identifiers[] = {unit(c)->identifier, int16_t(12345), unit(a)->identifier};
	set_preset_selection_by_identifiers(5, 3, identifiers);
	EXPECT_EQ(members(globals->preset_selections[5]), (std::vector<int16_t>{c, a}));
	set_preset_selection_by_identifiers(16, 3, identifiers);
	EXPECT_NE(log_text().find("preset_selection_index>=0 && preset_selection_index<NUMBER_OF_SELECTION_PRESETS"), std::string::npos);
}

// A unit that dies leaves the current selection, the selection saved while a
// band is drawn and, since its death clears presets, every preset.
TEST_F(selection_test, removal_on_death)
{
	start_map(3, 0);
	const int16_t a = swordsman_units[0], b = swordsman_units[1];
	selection_global_data *globals = get_selection_globals();
	select({a, b});
	globals->saved_selection = current();
	globals->state = _selection_band;
	globals->preset_selections[2] = current();
	globals->sloppy_monster_index = a;
	globals->mode = _selection_mode_attack;

	delete_monster(a, false);
	EXPECT_EQ(members(current()), (std::vector<int16_t>{b}));
	EXPECT_EQ(members(globals->saved_selection), (std::vector<int16_t>{b}));
	EXPECT_EQ(members(globals->preset_selections[2]), (std::vector<int16_t>{b}));
	EXPECT_EQ(globals->sloppy_monster_index, NONE);
	EXPECT_EQ(globals->mode, _selection_mode_attack) << "the selection is not empty yet";

	remove_monster_index_from_current_selections(b);
	EXPECT_EQ(get_current_selection_count(), 0);
	EXPECT_EQ(globals->mode, NONE) << "the last unit gone ends the mode";
	EXPECT_EQ(members(globals->preset_selections[2]), (std::vector<int16_t>{b})) << "presets stay without the flag";
}

// The items every selected unit holds: two units holding the same three,
// one in both hands, list three with that one selected; a third unit
// holding only one of them leaves that one. Repeated types are shown once.
TEST_F(selection_test, common_inventory)
{
	start_map(3, 0);
	definition(swordsman_units[0])->flags |= _monster_carries_multiple_artifacts_flag;
	// Three kinds of item, each a projectile definition of its own.
	auto item_type = [](tag subgroup) {
		const int16_t type = new_definition(get_projectile_definitions(), subgroup, get_default_projectile_definition());
		EXPECT_NE(type, NONE);
		return type;
	};
	const int16_t sword = item_type(make_tag("swd0")), shield = item_type(make_tag("shd0")), potion = item_type(make_tag("ptn0"));
	// Held items rest as dormant projectiles whose owner index is their type.
	auto hold = [&](int16_t index, std::vector<int16_t> types, int16_t in_hand) {
		monster_data *monster = unit(index);
		monster->held_object_count = int8_t(types.size());
		monster->carrying_object_index = NONE;
		for (size_t i = 0; i < types.size(); ++i)
		{
			new_object_data data{};
			data.type = NONE;
			data.owner = _object_is_dormant_projectile;
			data.owner_index = types[i];
			data.scale = 256;
			data.location.position = {5000, 5000, 0};
			const int16_t object = new_object(&data);
			ASSERT_NE(object, NONE);
			monster->held_object_indexes[i] = object;
			if (int16_t(i) == in_hand) monster->carrying_object_index = object;
		}
	};
	hold(swordsman_units[0], {sword, shield, potion}, 1);
	hold(swordsman_units[1], {potion, shield, sword}, 1);
	hold(swordsman_units[2], {potion}, 0);

	select({swordsman_units[0], swordsman_units[1]});
	build_selection_inventory(_selection_mode_inventory);
	ASSERT_EQ(get_selection_inventory_count(), 3);
	EXPECT_EQ(entry_type(0), sword);
	EXPECT_EQ(entry_type(2), potion);
	EXPECT_EQ(get_selection_inventory_selected(), 1) << "the shield is in both hands";
	EXPECT_EQ(get_selection_inventory_projectile(3), nullptr);

	add_monster_index_to_current_selection(swordsman_units[2]);
	ASSERT_NE(get_selection_inventory_types(), nullptr);
	EXPECT_EQ(get_selection_inventory_count(), 1);
	EXPECT_EQ(entry_type(0), potion);
	EXPECT_EQ(get_selection_inventory_selected(), NONE);

	select({swordsman_units[0]});
	hold(swordsman_units[0], {sword, sword, shield}, 0);
	build_selection_inventory(_selection_mode_inventory);
	EXPECT_EQ(get_selection_inventory_count(), 3);
	EXPECT_EQ(get_selection_inventory_real_index(NONE), 2) << "two types shown";
	EXPECT_EQ(get_selection_inventory_real_index(1), 2) << "the shield, past the second sword";
	EXPECT_EQ(get_selection_inventory_real_index(2), 3) << "no such entry: the count";

	// An item in hand that cannot be put away leaves nothing to choose;
	// one that cannot be dropped is passed over when dropping.
	artifact_definition stuck = *get_default_artifact_definition();
	stuck.flags = _artifact_cannot_be_holstered_flag | _artifact_cannot_be_discarded_flag;
	const int16_t stuck_index = new_definition(get_artifact_definitions(), make_tag("stck"), &stuck);
	ASSERT_NE(stuck_index, NONE);
	get_projectile_definition(sword)->artifact_index = stuck_index;
	unit(swordsman_units[0])->artifact_index = stuck_index;
	build_selection_inventory(_selection_mode_inventory);
	EXPECT_EQ(get_selection_inventory_count(), 0);
	EXPECT_TRUE(monster_keeps_held_item(swordsman_units[0])) << "the inventory orders leave it out";
	EXPECT_FALSE(monster_keeps_held_item(swordsman_units[1]));
	unit(swordsman_units[0])->carrying_object_index = unit(swordsman_units[0])->held_object_indexes[2];
	unit(swordsman_units[0])->artifact_index = NONE;
	EXPECT_FALSE(monster_keeps_held_item(swordsman_units[0])) << "an item in hand without an artifact can be put away";
	build_selection_inventory(_selection_mode_inventory_drop);
	EXPECT_EQ(get_selection_inventory_count(), 1);
	EXPECT_EQ(entry_type(0), shield);

	// Without carrying several items a unit has no inventory.
	definition(swordsman_units[0])->flags &= ~_monster_carries_multiple_artifacts_flag;
	build_selection_inventory(_selection_mode_inventory);
	EXPECT_EQ(get_selection_inventory_count(), 0);
	EXPECT_EQ(get_selection_inventory_types(), nullptr);
	EXPECT_STREQ(get_selection_inventory_string(NONE), "no swordsmen") << "string 2 of the spelling names the empty hand";
}

// The status bar's texts are cut to the buffer they are given; one unit's
// flavour comes from its list by its name index, and a list without strings
// gives nothing rather than a modulo by zero.
TEST_F(selection_test, status_texts_cut_to_their_buffers)
{
	start_map(3, 2);
	select({swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0]});

	const std::string types = text_of(get_selection_type_string, 64);
	EXPECT_EQ(types, "3 swordsmen, 1 archer");
	EXPECT_EQ(text_of(get_selection_type_string, 16), "3 swordsmen...") << "the next part does not fit";
	EXPECT_EQ(text_of(get_selection_type_string, 13), "3 swordsmen") << "nor does the ellipsis";

	std::string names;
	for (int16_t index : {swordsman_units[0], swordsman_units[1], swordsman_units[2], archer_units[0]})
		names += std::string(names.empty() ? "" : ", ") + get_monster_name(index);
	names += ".";
	EXPECT_EQ(text_of(get_selection_description_string, 128), names);
	EXPECT_EQ(text_of(get_selection_description_string, 8), names.substr(0, 7));

	select({swordsman_units[0]});
	EXPECT_EQ(text_of(get_selection_name_string, 64), get_monster_name(swordsman_units[0]));
	EXPECT_EQ(text_of(get_selection_name_string, 3), std::string(get_monster_name(swordsman_units[0])).substr(0, 2));
	EXPECT_EQ(text_of(get_selection_type_string, 64), "(swordsman)") << "the local player's own unit shows no owner";
	select({archer_units[0]});
	EXPECT_EQ(text_of(get_selection_type_string, 64), "(archer) Player 2");

	// Flavour: the name index modulo the list's count; an empty list gives "".
	monster_definition *swordsman = definition(swordsman_units[0]);
	const int16_t saved_flavor = swordsman->flavor_string_list_index;
	swordsman->flavor_string_list_index = swordsman->names_string_list_index;
	select({swordsman_units[0]});
	const int32_t names_count = count_strings_in_list(swordsman->names_string_list_index);
	ASSERT_GT(names_count, 0);
	EXPECT_EQ(text_of(get_selection_description_string, 64),
		get_string_from_list(swordsman->names_string_list_index, unit(swordsman_units[0])->original_name_string_index % names_count));
	swordsman->flavor_string_list_index = string_list_tag_to_string_index(make_tag("empt"));
	ASSERT_NE(swordsman->flavor_string_list_index, NONE);
	EXPECT_EQ(count_strings_in_list(swordsman->flavor_string_list_index), 0);
	EXPECT_EQ(text_of(get_selection_description_string, 64), "");
	swordsman->flavor_string_list_index = saved_flavor;
}

// One unit's experience, portrait and carried item; a charge count shown as
// a percentage is negative.
TEST_F(selection_test, portrait_experience_and_item)
{
	start_map(3, 1);
	const int16_t a = swordsman_units[0];
	unit(a)->experience = 4;
	unit(a)->battles_survived = 2;
	select({a});
	int16_t experience = -1, battles = -1, allegiance = -2;
	get_selection_experience(&experience, &battles, &allegiance);
	EXPECT_EQ(experience, 4);
	EXPECT_EQ(battles, 2);
	EXPECT_EQ(allegiance, definition(a)->monster_allegiance);
	EXPECT_EQ(get_selection_random_seed(), unit(a)->original_name_string_index);

	// Two swordsmen and an archer: a swordsman's portrait.
	select({archer_units[0], swordsman_units[1], swordsman_units[2]});
	int16_t collection = NONE, sequence = NONE;
	const rgb_color *colors = nullptr;
	ASSERT_TRUE(get_selection_portrait(&collection, &sequence, &colors));
	EXPECT_EQ(sequence, definition(swordsman_units[1])->sequence_indexes[_monster_sequence_head_shots]);
	const collection_reference *reference = get_collection_reference(get_unit_definition(unit(swordsman_units[1])->unit_type)->collection_reference_index);
	ASSERT_NE(reference, nullptr);
	EXPECT_EQ(collection, reference->collection_index);
	EXPECT_EQ(colors, reference->colors[0]);
	get_selection_experience(&experience, &battles, &allegiance);
	EXPECT_EQ(allegiance, NONE) << "several units: no experience";

	artifact_definition charm = *get_default_artifact_definition();
	charm.flags = _artifact_display_charges_as_percent_flag;
	charm.initial_charges_lower_bound = 30;
	charm.initial_charges_delta = 10;
	charm.collection_index = 4;
	charm.sequence_indexes[0] = 6;
	const int16_t charm_index = new_definition(get_artifact_definitions(), make_tag("chrm"), &charm);
	ASSERT_NE(charm_index, NONE);
	unit(a)->carrying_object_index = unit(a)->object_index; // any object stands for the item
	unit(a)->artifact_index = charm_index;
	test_charges = 30;
	select({a});
	int16_t item_collection = NONE, item_sequence = NONE, item_colors = 0, count = 0;
	get_selection_item(&item_collection, &item_sequence, &item_colors, &count);
	EXPECT_EQ(item_collection, 4);
	EXPECT_EQ(item_sequence, 6);
	EXPECT_EQ(item_colors, NONE);
	EXPECT_EQ(count, -75);
	unit(a)->carrying_object_index = NONE;
	unit(a)->artifact_index = NONE;
	select_nothing();
	EXPECT_FALSE(get_selection_portrait(&collection, &sequence, &colors));
}

// Giving the selection away: to the other player of the local team, as one
// order; the units leave the selection, which then is empty.
TEST_F(selection_test, detaching_the_selection)
{
	start_map(3, 0);
	while (dequeue_outgoing_command()) {}
	selection_detach_command(NONE);
	EXPECT_EQ(dequeue_outgoing_command(), nullptr) << "an empty selection sends nothing";

	select({swordsman_units[0], swordsman_units[1]});
	get_selection_globals()->mode = _selection_mode_detach_units;
	selection_detach_command(NONE);
	const command_header *command = dequeue_outgoing_command();
	ASSERT_NE(command, nullptr);
	EXPECT_EQ(command->verb, _command_detach);
	EXPECT_EQ(get_current_selection_count(), 0);
	EXPECT_EQ(get_selection_globals()->mode, NONE);
	EXPECT_EQ(get_selection_globals()->ticks_until_reselection_after_command, TICKS_UNTIL_RESELECTION_AFTER_COMMAND);
}

// The gesture the interface draws: from the press (a landscape point at its
// height, or a unit's body, which turns in place) to the landscape under the
// pointer; nothing outside a gesture or for one begun on the overhead map.
TEST_F(selection_test, gesture_vector_and_band_bounds)
{
	start_map(1, 0);
	selection_global_data *globals = get_selection_globals();
	bool turn = true;
	world_point3d p0{}, p1{};
	EXPECT_FALSE(get_gesture_vector(&turn, &p0, &p1));

	// A landscape triangle over the screen, cell x = screen x / 32 and cell
	// y = (480 - screen y) / 24: corners (0, 0), (0, 20) and (40, 0).
	frame.rendered = true;
	frame.view.screen_width = 640;
	frame.view.screen_height = 480;
	static render_vertex corners[3];
	corners[0] = {};
	corners[0].screen = {0, 480};
	corners[1] = {};
	corners[1].screen = {0, 0};
	corners[1].mesh_vertex = {0, 20};
	corners[2] = {};
	corners[2].screen = {1280, 480};
	corners[2].mesh_vertex = {40, 0};
	static render_triangle ground;
	ground = {};
	ground.header.flags = build_surface_flag_word(0, _surface_type_triangle, _surface_subtype_mesh_triangle);
	for (int i = 0; i < 3; ++i) ground.corners[i].vertex = &corners[i];
	frame.list = {&ground.header, &ground.header, 1, 0};

	globals->state = _selection_gesture;
	globals->original_pick.return_flags = _pick_mesh_triangles_flag;
	globals->original_pick.mesh_location = {1000, 2000};
	globals->last_action.pointer = {700, 480}; // beyond the screen: clamped to (639, 479)
	ASSERT_TRUE(get_gesture_vector(&turn, &p0, &p1));
	EXPECT_FALSE(turn);
	const world_point2d press = {1000, 2000};
	EXPECT_EQ(p0.x, 1000);
	EXPECT_EQ(p0.z, get_mesh_height(&press, _mesh_height_surface));
	EXPECT_NEAR(p1.x, 639 * 512 / 32, 1);
	EXPECT_NEAR(p1.y, 1 * 512 / 24, 1);
	EXPECT_EQ(p1.z, p0.z);

	globals->original_pick.return_flags = _pick_objects_flag;
	globals->original_pick.object_index = unit(swordsman_units[0])->object_index;
	ASSERT_TRUE(get_gesture_vector(&turn, &p0, &p1));
	EXPECT_TRUE(turn);
	EXPECT_EQ(p0.x, body(swordsman_units[0])->location.position.x);

	globals->first_click_was_overhead_map_click = true;
	EXPECT_FALSE(get_gesture_vector(&turn, &p0, &p1));

	rectangle2d bounds{};
	EXPECT_FALSE(get_band_selection_bounds(&bounds));
	globals->state = _selection_band;
	globals->band_selection_bounds = {10, 20, 30, 40};
	ASSERT_TRUE(get_band_selection_bounds(&bounds));
	EXPECT_EQ(bounds.right, 40);
	globals->state = _selection_idle;
	frame = test_frame{};
}
