// game_flags: flags, balls and goals; count_team_flags.
//
// game_flags_globals: the unit and projectile hooks (for the run). The flag
// array and its globals block are the map's.
//
// count_team_flags, for each flag in array order (a flag created while the
// walk runs, a ball sent home and made again, is visited when its slot comes
// up): the units near it decide its new holder, its owner changes with its
// announcement, goals are tested for a held ball, and the announcement left
// is queued last.
#include "game_flags.h"

#include <algorithm>
#include <cstring>

#include "collection_references.h"
#include "data_arrays.h"
#include "damage.h"
#include "errors.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "objects.h"
#include "projectiles.h"
#include "scenery.h"
#include "services_sound.h"
#include "shading_tables.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// A count of NONE means the array holds nothing: globals() and get_flag_data both test for it and
// return null, so callers need only check the pointer. The flag_globals record lives inside the
// array's storage and shares its lifetime.
datum_globals flag_array = {"flag", MAXIMUM_FLAGS_PER_MAP, sizeof(flag_data), sizeof(flag_globals), 0, 0, 0, 0, nullptr, nullptr};

// With no teams, team_index_is_valid refuses every index, so until real hooks are registered no
// unit can contest a flag and no team colours are built.
int16_t default_number_of_teams(void) { return 0; }
bool default_false_team(int16_t) { return false; }
bool default_team_captain_colors(int16_t, rgb_color *, rgb_color *) { return false; }
int16_t default_local_player_team_index(void) { return NONE; }
bool default_monster_info(int16_t, flag_monster_info *) { return false; }
void default_monster(int16_t) {}
void default_score_points(int16_t, int16_t) {}
bool default_team_has_captured_number(int16_t, int16_t) { return false; }
void default_capture_number(int16_t, int16_t) {}
void default_set_time_at_last_capture(int16_t, int32_t) {}

// The entries follow the declaration order of flags_unit_hooks. Several slots share a signature,
// so a swapped pair would still compile.
const flags_unit_hooks default_unit_hooks = {
	default_number_of_teams,
	default_false_team,
	default_team_captain_colors,
	default_local_player_team_index,
	default_monster_info,
	default_monster,
	default_score_points,
	default_team_has_captured_number,
	default_capture_number,
	default_set_time_at_last_capture,
};

struct game_flags_global_data
{
	flags_unit_hooks units; // for the run
};

// Starts with the defaults and is not touched by the map start or end, so a registration lasts
// from map to map.
game_flags_global_data game_flags_globals = {default_unit_hooks};

const flags_unit_hooks &units(void)
{
	return game_flags_globals.units;
}

flag_globals *globals(void)
{
	return flag_array.count == NONE ? nullptr : static_cast<flag_globals *>(get_datum_globals(&flag_array));
}

// Two upper limits apply: the hook's team count, which may differ from the array size, and
// MAXIMUM_GOALS_PER_MAP, which keeps the index inside the 16-entry arrays and the 32-bit team
// mask.
bool team_index_is_valid(int16_t team_index)
{
	return team_index >= 0 && team_index < units().number_of_teams() && team_index < MAXIMUM_GOALS_PER_MAP;
}

// A team without a table of its own, or NONE as the team, falls back to the neutral table. The
// result can itself be NONE before the first flag has built the tables, which recolor_flag tests
// for.
int16_t team_color_table(const flag_globals *globals, int16_t team_index)
{
	if (team_index >= 0 && team_index < MAXIMUM_GOALS_PER_MAP && globals->team_color_table_indexes[team_index] != NONE)
	{
		return globals->team_color_table_indexes[team_index];
	}
	return globals->neutral_color_table_index;
}

void recolor_flag(const flag_data *flag, int16_t team_index)
{
	object_data *object = get_object_data(flag->object_index);
	const flag_globals *g = globals();
	if (!object || !g) return;
	const int16_t table = team_color_table(g, team_index);
	if (table != NONE) object->color_table_index = uint8_t(table);
}

// The first flag of a map builds the colour tables of all sides once.
void build_flag_color_tables(flag_globals *g, const collection_reference *reference)
{
	// Besides being the neutral colour, this index is the sign that the tables are built: new_flag
	// comes here only while it is NONE.
	g->neutral_color_table_index = reference->color_table_indexes[0];
	for (int16_t team_index = 0; team_index < MAXIMUM_GOALS_PER_MAP; ++team_index)
	{
		// Set before the tests, so that a team without a captain's colours keeps NONE and is drawn
		// with the neutral table.
		g->team_color_table_indexes[team_index] = NONE;
		rgb_color primary{}, secondary{};
		if (!team_index_is_valid(team_index) || !units().team_captain_colors(team_index, &primary, &secondary)) continue;
		g->team_color_table_indexes[team_index] = add_adjusted_shading_table_to_collection_index(reference->collection_index,
			reference->colors[0], &primary, &secondary, _add_shading_table_for_tinting, false, 0, nullptr);
	}
}

// A ball sent home: its flight ends, its object fades out, the flag goes and
// its scenery is made again at the marker.
void send_flag_home(int16_t flag_index)
{
	flag_data *flag = get_flag_data(flag_index);
	if (!flag) return;
	// Both indexes are copied out first because the flag's record is deleted before the marker is
	// used.
	const int16_t object_index = flag->object_index;
	const int16_t marker_index = flag->marker_index;
	const object_data *object = get_object_data(object_index);
	// A ball in flight: its projectile record goes (the object stays, to fade).
	if (object && object->owner == _object_is_projectile && get_projectile_data(object->owner_index))
	{
		delete_datum(get_projectile_data_array(), object->owner_index);
	}
	if (get_object_data(object_index)) fade_object(true, object_index, 0, FLAG_SEND_HOME_FADE_TICKS);
	// The slot is freed before the scenery is made again, so even a full array has room for the
	// new flag. After this, any flag_data pointer the caller holds for this index is stale.
	delete_datum(&flag_array, flag_index);
	marker_data *marker = get_marker_by_index(marker_index);
	if (marker) new_scenery(marker);
}

struct contest
{
	int16_t teams[MAXIMUM_GOALS_PER_MAP];
	int16_t count;
	uint32_t counted; // a bit per team
};

// The units in the searched cells: who contests the flag, and (scoring
// goals) the network targets that reach it.
void gather_contest(const flag_data *flag, const world_point2d *center, world_distance radius, bool score_goals, contest *result)
{
	*result = {};
	const int32_t last_x = get_mesh_width() - 1, last_y = get_mesh_height_in_cells() - 1;
	// The cell range is clamped to the mesh. The start rounds down and the end rounds up; the last
	// row is included while the last column is not. With a centre at 10.5 cells and a radius of
	// 2.25, x runs 8 to 12 and y runs 8 to 13. The extra row matters only to network targets,
	// which are not tested for distance below.
	const int32_t y0 = std::max<int32_t>((center->y - radius) >> WORLD_FRACTIONAL_BITS, 0);
	const int32_t y1 = std::min<int32_t>((center->y + radius + WORLD_ONE - 1) >> WORLD_FRACTIONAL_BITS, last_y);
	const int32_t x0 = std::max<int32_t>((center->x - radius) >> WORLD_FRACTIONAL_BITS, 0);
	const int32_t x1 = std::min<int32_t>((center->x + radius + WORLD_ONE - 1) >> WORLD_FRACTIONAL_BITS, last_x + 1); // exclusive
	for (int32_t y = y0; y <= y1; ++y)
	{
		for (int32_t x = x0; x < x1; ++x)
		{
			for (int16_t object_index = get_mesh_cell(x, y)->first_object_index; object_index != NONE;)
			{
				const object_data *object = get_object_data(object_index);
				if (!object) break;
				// The next link is read before the hooks run, because remove_scoring_monster takes
				// the unit off the map and may change its place in the cell's list.
				const int16_t next = object->next_object_index;
				flag_monster_info info{};
				if (object->owner == _object_is_monster && !(object->flags & (_object_is_invisible_flag | _object_wholly_under_media_flag)) &&
					units().monster_info(object->owner_index, &info) && !info.uncontrollable && !info.ignored_class)
				{
					vassert(team_index_is_valid(info.team_index), "team_index>=0 && team_index<get_number_of_teams()");
					// A unit whose team is not valid is skipped (its team cannot index the counts).
					if (team_index_is_valid(info.team_index))
					{
						const world_point2d position = {object->location.position.x, object->location.position.y};
						const uint32_t bit = 1u << info.team_index;
						// The first unit of a team within the radius sets the team's bit, and
						// later ones are passed over. So each team is listed once, and count
						// cannot exceed the 16 entries of teams.
						if (!(result->counted & bit) && distance2d(&position, center) < radius)
						{
							result->counted |= bit;
							result->teams[result->count++] = info.team_index;
						}
						// A network target scores from anywhere in the searched cells, so changing
						// the cell range changes scoring. The owner tested is the one left by the
						// previous count, since the new holder is decided after this walk.
						if (score_goals && info.netgame_target && (flag->owner_team_index == NONE || flag->owner_team_index == info.team_index) &&
							!info.has_left_the_mesh)
						{
							units().remove_scoring_monster(object->owner_index);
							units().score_points(info.team_index, 1);
						}
					}
				}
				object_index = next;
			}
		}
	}
}

// A team takes the flag: owner and last owner, possession, colour, capture time.
void take_flag(flag_data *flag, int16_t team_index)
{
	flag->owner_team_index = team_index;
	// This overwrites the last owner, so a caller that wants to compare old and new must read it
	// before calling.
	flag->last_owner_team_index = team_index;
	flag->time_of_possession = 0;
	recolor_flag(flag, team_index);
	units().set_time_at_last_capture(team_index, get_game_time());
}

void make_flag_neutral(flag_data *flag)
{
	// last_owner_team_index is left alone on purpose: count_team_flags uses it to give the flag
	// back and to choose between the captured and lost sounds.
	flag->owner_team_index = NONE;
	flag->time_of_possession = 0;
	recolor_flag(flag, NONE);
}

} // namespace

void register_flags_unit_hooks(const flags_unit_hooks *hooks)
{
	flags_unit_hooks &slots = game_flags_globals.units;
	// Every slot goes back to its default first, so nothing survives from an earlier registration
	// and no slot is null. That is why the calls through units() need no null test.
	slots = default_unit_hooks;
	if (!hooks) return;
	if (hooks->number_of_teams) slots.number_of_teams = hooks->number_of_teams;
	if (hooks->team_has_players) slots.team_has_players = hooks->team_has_players;
	if (hooks->team_captain_colors) slots.team_captain_colors = hooks->team_captain_colors;
	if (hooks->local_player_team_index) slots.local_player_team_index = hooks->local_player_team_index;
	if (hooks->monster_info) slots.monster_info = hooks->monster_info;
	if (hooks->remove_scoring_monster) slots.remove_scoring_monster = hooks->remove_scoring_monster;
	if (hooks->score_points) slots.score_points = hooks->score_points;
	if (hooks->team_has_captured_number) slots.team_has_captured_number = hooks->team_has_captured_number;
	if (hooks->capture_number) slots.capture_number = hooks->capture_number;
	if (hooks->set_time_at_last_capture) slots.set_time_at_last_capture = hooks->set_time_at_last_capture;
}

// ---------------------------------------------------------------- life cycle

void initialize_flags(void)
{
	if (!flag_array.data) initialize_data(&flag_array);
	damage_hooks damage = {};
	// The damage code knows objects, while accelerate_flag wants a flag index, which is the
	// object's owner_index only while its owner is _object_is_flag. A ball already in flight
	// belongs to the projectiles, so this returns false for it.
	damage.accelerate_flag = [](int16_t object_index, const damage_definition *definition, damage_data *data) {
		const object_data *object = get_object_data(object_index);
		return object && object->owner == _object_is_flag && accelerate_flag(definition, data, object->owner_index);
	};
	register_damage_hooks(&damage);
	projectile_world_hooks projectiles = {};
	projectiles.reclaim_flag = reclaim_dormant_flag;
	register_projectile_world_hooks(&projectiles);
}

void initialize_flags_for_new_map(void)
{
	initialize_data_for_new_map(&flag_array);
	flag_globals *g = globals();
	if (!g) return;
	*g = flag_globals{};
	// Zero would read as a real colour table index, so the zeroed record needs NONE here. Without
	// it new_flag would take the tables as already built. Zero is right for the goals, whose set
	// flag is then clear.
	g->neutral_color_table_index = NONE;
	for (int16_t &table : g->team_color_table_indexes) table = NONE;
}

void dispose_flags_from_old_map(void)
{
	dispose_data_from_old_map(&flag_array);
}

// ---------------------------------------------------------------- flags

datum_globals *get_flag_data_array(void)
{
	return &flag_array;
}

const flag_globals *get_flag_globals(void)
{
	return globals();
}

flag_data *get_flag_data(int16_t flag_index)
{
	// The range test comes before the lookup, so callers may pass NONE or an unchecked index and
	// get null.
	if (flag_array.count == NONE || flag_index < 0 || flag_index >= MAXIMUM_FLAGS_PER_MAP) return nullptr;
	return static_cast<flag_data *>(try_and_get_datum(&flag_array, flag_index));
}

int16_t get_number_of_numbered_flags(void)
{
	const flag_globals *g = globals();
	return g ? g->number_of_numbered_flags : int16_t(0);
}

int16_t get_number_of_unnumbered_flags(void)
{
	const flag_globals *g = globals();
	return g ? g->number_of_unnumbered_flags : int16_t(0);
}

bool new_flag(marker_data *marker, int16_t number)
{
	flag_globals *g = globals();
	const marker_palette_entry *entry = marker ? get_marker_palette_entry(_marker_scenery, marker->palette_index) : nullptr;
	if (!entry || !g) return false;
	// A flag that starts with a team is refused when that team has no players; one without a team
	// is made in any case.
	if (entry->team_index != NONE && !units().team_has_players(entry->team_index)) return false;
	object_data *object = marker->data_index == NONE ? nullptr : get_object_data(marker->data_index);
	// From here a failure still returns true: false is kept for a flag that must not exist, not
	// for a missing object or a full array.
	if (!object) return true;
	const int16_t flag_index = new_datum(&flag_array);
	if (flag_index == NONE) return true;

	if (g->neutral_color_table_index == NONE)
	{
		const scenery_definition *scenery = get_scenery_definition(entry->tag_index);
		const collection_reference *reference = scenery ? get_collection_reference(scenery->collection_reference_index) : nullptr;
		if (reference) build_flag_color_tables(g, reference);
	}

	flag_data *flag = get_flag_data(flag_index);
	if (object->owner == _object_is_dormant_projectile)
	{
		flag->type = _flag_type_ball;
		// While the object is a dormant projectile its owner_index holds the projectile type. It
		// is saved here because the flag index replaces it below, and accelerate_flag puts it back
		// when the ball is kicked.
		flag->projectile_type = object->owner_index;
		object->flags |= _object_is_flag_flag | _object_must_be_included_in_explosions_flag;
	}
	else
	{
		flag->type = _flag_type_fixed;
		flag->projectile_type = NONE;
	}
	// Numbers outside 0..31 have no bit: such a flag is unnumbered.
	flag->number = number >= 0 && number <= MAXIMUM_FLAG_NUMBER ? number : int16_t(NONE);
	if (flag->number == NONE)
	{
		g->number_of_unnumbered_flags = int16_t(g->number_of_unnumbered_flags + 1);
	}
	else if (!(g->numbered_flags_flags & (1u << flag->number)))
	{
		// Numbered flags are counted by distinct number. Two flags numbered 5 both find bit 5
		// (value 32), but only the first sets it and raises the count, while every unnumbered flag
		// counts.
		g->numbered_flags_flags |= 1u << flag->number;
		g->number_of_numbered_flags = int16_t(g->number_of_numbered_flags + 1);
	}
	flag->marker_index = get_marker_index(marker);
	flag->object_index = marker->data_index;
	flag->original_owner_team_index = entry->team_index;
	flag->flags = 0;
	if (marker->flags & _marker_is_stone_flag) flag->flags |= _flag_cannot_be_captured_flag;
	if (marker->flags & _marker_is_invisible_flag) flag->flags |= _flag_is_invisible_on_overhead_map_flag;
	flag->owner_team_index = entry->team_index;
	flag->last_owner_team_index = entry->team_index;
	flag->time_of_possession = 0;
	object->color_table_index = uint8_t(team_color_table(g, entry->team_index));
	object->color_table_permutation = 0;
	// The object now belongs to the flag: owner_index leads to the flag and the flag's
	// object_index leads back. The two must stay in step, or kicks and damage will not find the
	// flag.
	object->owner = _object_is_flag;
	object->owner_index = flag_index;
	return true;
}

void new_goal(int16_t team_index, int16_t vertex_count, const world_point2d *vertices)
{
	flag_globals *g = globals();
	// Only the first two vertices form the goal line, and any further ones are ignored. A second
	// goal for the same team replaces the first.
	if (!g || !vertices || team_index < 0 || team_index >= MAXIMUM_GOALS_PER_MAP || vertex_count < 2) return;
	goal_data &goal = g->goals[team_index];
	goal.flags |= _goal_is_set_flag;
	goal.vertices[0] = vertices[0];
	goal.vertices[1] = vertices[1];
}

bool count_team_flags(int16_t *flag_counts, uint16_t flags, int32_t ticks_elapsed)
{
	// Cleared before any early return, so the caller gets zeros even when no map is loaded; the
	// result is then true.
	for (int16_t team_index = 0; team_index < MAXIMUM_GOALS_PER_MAP; ++team_index) flag_counts[team_index] = 0;
	bool all_flags_scored = true;
	flag_globals *g = globals();
	if (!g || !mesh_is_loaded()) return all_flags_scored;
	const world_distance radius = game && game->scoring == _game_scoring_cattle_drive ? CATTLE_DRIVE_FLAG_CAPTURE_RADIUS : FLAG_CAPTURE_RADIUS;
	const bool score_goals = flags & _score_goals_flag;

	for (int16_t flag_index = 0; flag_index < flag_array.count; ++flag_index)
	{
		flag_data *flag = get_flag_data(flag_index);
		const object_data *object = flag ? get_object_data(flag->object_index) : nullptr;
		if (!object) continue;
		// A copy, so the goal test further down works on the position the contest was judged from.
		const world_point2d center = {object->location.position.x, object->location.position.y};

		// 1, 2.
		contest contesting;
		gather_contest(flag, &center, radius, score_goals, &contesting);

		// 3.
		int16_t holder = flag->owner_team_index;
		// One team near the flag takes or keeps it, several make it neutral, and with nobody near
		// it stays with its owner. If team 2 owns it and teams 2 and 5 are near, holder becomes
		// NONE.
		if (contesting.count == 1) holder = contesting.teams[0];
		else if (contesting.count > 1) holder = NONE;
		// Added before any change of holder, so take_flag and make_flag_neutral leave exactly 0 in
		// the count where the change happens. The clock also runs while the flag is neutral.
		flag->time_of_possession = wrap_add(flag->time_of_possession, ticks_elapsed);

		int16_t announcement = NONE;
		const bool ball = flag->type == _flag_type_ball;
		if (flag->number == NONE)
		{
			// 4.
			if (holder == NONE)
			{
				if (contesting.count > 1 || (flags & _count_neutral_flags_as_contested_flag)) all_flags_scored = false;
				// Despite the option's name, the flag returns to its last owner. Say teams 2 and 5
				// contest team 2's flag and then both leave: the next count finds no one near and
				// gives it back to 2, with no sound, because the last owner is still 2.
				if (contesting.count == 0 && (flags & _return_neutral_flags_to_original_owner_flag) && flag->last_owner_team_index != NONE)
				{
					holder = flag->last_owner_team_index;
				}
			}
			// With this option a flag counts once for each team near it, so a held flag that
			// nobody stands at counts for no team. Without it, the flag counts once, for its
			// holder.
			if (flags & _count_contested_flags_flag)
			{
				for (int16_t i = 0; i < contesting.count; ++i) flag_counts[contesting.teams[i]] = int16_t(flag_counts[contesting.teams[i]] + 1);
				if (contesting.count > 1 && holder == NONE) all_flags_scored = false;
			}
			else if (holder != NONE && holder < MAXIMUM_GOALS_PER_MAP)
			{
				flag_counts[holder] = int16_t(flag_counts[holder] + 1);
			}
			if (holder != flag->owner_team_index)
			{
				// A ball that cannot be captured goes home as soon as a team would take it; being
				// contested only makes it neutral. The loop must move on at once, because the
				// flag's record is gone.
				if ((flag->flags & _flag_cannot_be_captured_flag) && ball && holder != NONE)
				{
					send_flag_home(flag_index);
					continue;
				}
				if (holder == NONE)
				{
					make_flag_neutral(flag);
					announcement = ball ? _game_sound_token_contested : _game_sound_flag_contested;
				}
				else
				{
					const int16_t last_owner = flag->last_owner_team_index;
					take_flag(flag, holder);
					if (holder != last_owner)
					{
						// A capture by any team sounds as captured unless the local team was the
						// last owner. With local team 1, a flag going from 2 to 3 is captured and
						// one going from 1 to 3 is lost. The test for NONE comes first because the
						// local team may also be NONE, and a flag without an owner would then
						// sound as lost.
						const bool gained = last_owner == NONE || last_owner != units().local_player_team_index();
						announcement = gained ? (ball ? _game_sound_token_captured : _game_sound_flag_captured)
											  : (ball ? _game_sound_token_lost : _game_sound_flag_lost);
					}
				}
			}
			// A change of holder in this count has reset the clock to 0, so a flag just taken
			// keeps the result false; 179 ticks still fail and 180 pass.
			if ((flags & _use_minimum_time_of_possession_flag) && flag->time_of_possession < MINIMUM_TIME_OF_POSSESSION) all_flags_scored = false;
		}
		else
		{
			// 5.
			if (holder != NONE && holder != flag->owner_team_index)
			{
				// A team can capture each number only once. If it already has this one, holder
				// goes back to the current owner, so the flag neither changes hands nor announces
				// anything. Numbered flags do not add to flag_counts.
				if (units().team_has_captured_number(holder, flag->number))
				{
					holder = flag->owner_team_index;
				}
				else
				{
					units().capture_number(holder, flag->number);
					announcement = ball ? _game_sound_token_captured : _game_sound_flag_captured;
				}
			}
			// Turning neutral is silent for a numbered flag, unlike an unnumbered one.
			if (holder != flag->owner_team_index)
			{
				if (holder == NONE) make_flag_neutral(flag);
				else take_flag(flag, holder);
			}
			for (int16_t i = 0; i < contesting.count; ++i)
			{
				// Only teams near the flag are asked, so a numbered flag with nobody at it does
				// not hold back the result. Several teams there must each have the number already.
				if (!units().team_has_captured_number(contesting.teams[i], flag->number)) all_flags_scored = false;
			}
		}

		// 6.
		if (score_goals && ball && flag->owner_team_index != NONE)
		{
			// The owner is read after this count's change of holder, so a ball taken just now
			// scores for its new team. It is copied because send_flag_home deletes the record.
			const int16_t scorer = flag->owner_team_index;
			bool scored = false;
			for (int16_t team_index = 0; team_index < MAXIMUM_GOALS_PER_MAP && !scored; ++team_index)
			{
				const goal_data &goal = g->goals[team_index];
				if (team_index == scorer || !(goal.flags & _goal_is_set_flag)) continue;
				const world_point2d &a = goal.vertices[0], &b = goal.vertices[1];
				// A cross product in whole cells tells which side of the line from a to b the ball
				// is on. With a at (0,0) and b at (10,0), a ball at (4,-1) gives 10 * -1 - 0 * 4 =
				// -10 and scores, while (4,2) gives 20 and does not. The order of the vertices
				// therefore sets the scoring side, and the ends of the line do not limit it.
				const int32_t side = wrap_sub(wrap_mul((b.x - a.x) >> WORLD_FRACTIONAL_BITS, (center.y - a.y) >> WORLD_FRACTIONAL_BITS),
					wrap_mul((b.y - a.y) >> WORLD_FRACTIONAL_BITS, (center.x - a.x) >> WORLD_FRACTIONAL_BITS));
				if (side >= 0) continue;
				// Ends the loop after this goal: a ball scores at most once in a count, and its
				// record is gone once it is sent home.
				scored = true;
				units().score_points(scorer, 1);
				units().set_time_at_last_capture(scorer, get_game_time());
				send_flag_home(flag_index);
				// Replaces a capture sound chosen earlier in the same count, so each flag queues
				// at most one sound.
				announcement = scorer == units().local_player_team_index() ? _game_sound_point_won : _game_sound_point_lost;
			}
		}
		if (announcement != NONE) queue_game_sound(announcement);
	}
	return all_flags_scored;
}

bool accelerate_flag(const damage_definition *definition, damage_data *data, int16_t flag_index)
{
	const flag_data *flag = get_flag_data(flag_index);
	object_data *object = flag ? get_object_data(flag->object_index) : nullptr;
	if (!object || flag->type != _flag_type_ball) return false;
	// accelerate_projectile is given the object as the dormant projectile it was before new_flag
	// claimed it. The flag keeps its record and object index during the flight, which lets
	// reclaim_dormant_flag find it afterwards.
	object->owner = _object_is_dormant_projectile;
	object->owner_index = flag->projectile_type;
	return accelerate_projectile(definition, data, flag->object_index);
}

bool monster_bumped_flag(int16_t monster_index, int16_t flag_object_index, int16_t velocity)
{
	const object_data *object = get_object_data(flag_object_index);
	// A ball in flight is owned by the projectiles, so bumping it again returns false until it has
	// been reclaimed.
	if (!object || object->owner != _object_is_flag) return false;
	const flag_data *flag = get_flag_data(object->owner_index);
	if (!flag || flag->type != _flag_type_ball) return false;
	flag_monster_info info{};
	const object_data *kicker = units().monster_info(monster_index, &info) ? get_object_data(info.object_index) : nullptr;

	damage_definition kick{};
	kick.type = _damage_kinetic;
	damage_data data{};
	// The zeroed record would name unit and monster 0, so each index is set to NONE to credit the
	// kick to nobody.
	data.owner_unit_index = NONE;
	data.owner_monster_index = NONE;
	data.owner_monster_identifier = NONE;
	data.detonation_projectile_group_type = NONE;
	// Without a unit's object to push from, the ball's own position serves as the epicentre.
	data.epicenter = kicker ? kicker->location.position : object->location.position;
	data.velocity = velocity;
	accelerate_flag(&kick, &data, object->owner_index);
	return true;
}

void reclaim_dormant_flag(int16_t object_index)
{
	// In flight the object's owner fields do not lead to the flag, so the flag is found by
	// searching for its object index. An object that is no flag's falls through and is left
	// unchanged.
	for (int16_t flag_index = 0; flag_index < flag_array.count; ++flag_index)
	{
		const flag_data *flag = get_flag_data(flag_index);
		if (!flag || flag->object_index != object_index) continue;
		object_data *object = get_object_data(object_index);
		if (!object) return;
		object->owner = _object_is_flag;
		object->owner_index = flag_index;
		object->flags |= _object_is_solid_flag;
		return;
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member goal_digest_members[] = {VAEL_DIGEST_VALUE(goal_data, flags), VAEL_DIGEST_UNUSED(goal_data, unused),
	VAEL_DIGEST_RECORD(goal_data, vertices, world_point2d_digest_description)};
VAEL_DIGEST_DESCRIPTION(goal, goal_data);
inline constexpr digest_member flag_globals_digest_members[] = {VAEL_DIGEST_VALUE(flag_globals, number_of_unnumbered_flags),
	VAEL_DIGEST_VALUE(flag_globals, number_of_numbered_flags), VAEL_DIGEST_VALUE(flag_globals, numbered_flags_flags),
	VAEL_DIGEST_VALUE(flag_globals, neutral_color_table_index), VAEL_DIGEST_VALUE(flag_globals, team_color_table_indexes),
	VAEL_DIGEST_UNUSED(flag_globals, unused), VAEL_DIGEST_RECORD(flag_globals, goals, goal_digest_description)};
// Refers to goal_digest_description, so the goals' description has to come first.
VAEL_DIGEST_DESCRIPTION(flag_globals, flag_globals);
// The members are listed in the order flag_data declares them, padding included, so a field added
// to the record should get its entry at the same place.
inline constexpr digest_member flag_digest_members[] = {VAEL_DIGEST_VALUE(flag_data, identifier),
	VAEL_DIGEST_VALUE(flag_data, type), VAEL_DIGEST_VALUE(flag_data, flags), VAEL_DIGEST_VALUE(flag_data, object_index),
	VAEL_DIGEST_VALUE(flag_data, projectile_type), VAEL_DIGEST_VALUE(flag_data, owner_team_index),
	VAEL_DIGEST_VALUE(flag_data, last_owner_team_index), VAEL_DIGEST_VALUE(flag_data, original_owner_team_index),
	VAEL_DIGEST_VALUE(flag_data, number), VAEL_DIGEST_VALUE(flag_data, marker_index), VAEL_DIGEST_UNUSED(flag_data, unused),
	VAEL_DIGEST_VALUE(flag_data, time_of_possession)};
VAEL_DIGEST_DESCRIPTION(flag, flag_data);

void add_flags_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &flag_array, &flag_digest_description, &flag_globals_digest_description);
}
