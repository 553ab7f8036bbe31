// local_visibility: the local team's view. See local_visibility.h.
//
// A sight bitmap in the bitmap buffer is a run of 32-bit words: a header
// word (outer radius R in the low half, the row count 2R + 1 in the high
// half), then for each row j from -R to R a row word (skip R - w low, count
// 2w + 1 high, w the row's half-width) followed by the row's cells, 16 to a
// word from the lowest bits. Rasterising ORs a row's words into the back
// buffer at any cell offset: each source word lands across two buffer
// words, and a buffer word left or right of the mesh is simply not written,
// which drops exactly the cells off the mesh because rows are whole words.
#include "local_visibility.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "unit_definitions.h"

#include "lockstep.h"

const uint32_t *visibility_front_buffer = nullptr;
const uint32_t *visibility_permanent_buffer = nullptr;

namespace {

struct visibility_type_definition
{
	const char *name;
	int16_t inner_radius, outer_radius; // cells
};

const visibility_type_definition visibility_types[] = {
	{"nearsighted", 20, 22},
	{"farsighted", 26, 28},
	{"submerged", 10, 12},
	{"long-range", 36, 38},
};
static_assert(sizeof(visibility_types) / sizeof(visibility_types[0]) == NUMBER_OF_VISIBILITY_TYPES);

constexpr int32_t BITMAP_BUFFER_WORDS = MAXIMUM_VISIBILITY_BITMAP_BUFFER_SIZE / 4;

// For the run.
visibility_global_data *visibility_globals = nullptr;
uint32_t visibility_bitmap_buffer[BITMAP_BUFFER_WORDS];
int32_t visibility_bitmap_offsets[NUMBER_OF_VISIBILITY_TYPES]; // words into the buffer, -1 not built
bool visibility_updates_enabled = true;

// Each sight bitmap again, shifted for each of the 16 places of the centre
// cell in its buffer word: a disc wholly on the mesh is then ORed in as
// rows of `width` whole words with no shift and no edge test. A row is a
// word (its first buffer word counted from the centre cell's, signed),
// then its words; a row narrower than the widest is widened with empty
// words within the disc's own first and last words.
struct shifted_sight
{
	int32_t offset; // into shifted_sight_words, -1 not built
	int32_t first_word, last_word; // the lowest and highest word written, relative to the centre's
	int32_t width; // words a row
};
shifted_sight shifted_sights[NUMBER_OF_VISIBILITY_TYPES][VISIBILITY_CELLS_PER_WORD];
constexpr int32_t MAXIMUM_ROW_WORDS = 8; // of a row's source words (the widest sight is 77 cells, 5 words)
constexpr int32_t MAXIMUM_SHIFTED_ROWS = 2 * (MAXIMUM_ROW_WORDS * VISIBILITY_CELLS_PER_WORD / 2) + 1;
std::vector<uint32_t> shifted_sight_words;

bool limited_visibility(void)
{
	return game && (game->option_flags & _game_option_limited_visibility_flag);
}

int32_t words_per_row(void)
{
	return get_mesh_width() / VISIBILITY_CELLS_PER_WORD;
}

// Builds one bitmap at `offset`; returns the words it took, or -1 when it
// does not fit the buffer.
int32_t build_visibility_bitmap(const visibility_type_definition *type, int32_t offset)
{
	const int32_t outer = type->outer_radius, inner = type->inner_radius;
	int32_t cursor = offset;
	auto put = [&](uint32_t word) {
		if (cursor >= BITMAP_BUFFER_WORDS) return false;
		visibility_bitmap_buffer[cursor++] = word;
		return true;
	};
	if (!put(uint32_t(outer) | uint32_t(2 * outer + 1) << 16)) return -1;
	for (int32_t j = -outer; j <= outer; ++j)
	{
		const int32_t w = std::min(outer, isqrt(uint32_t((outer + 1) * (outer + 1) - j * j)));
		const int32_t count = 2 * w + 1;
		if (!put(uint32_t(outer - w) | uint32_t(count) << 16)) return -1;
		const int32_t close = std::abs(j) < inner ? std::min(inner, isqrt(uint32_t((inner + 1) * (inner + 1) - j * j))) : -1;
		uint32_t word = 0;
		for (int32_t cell = 0; cell < count; ++cell)
		{
			const int32_t k = cell - w;
			const uint32_t value = std::abs(k) <= close ? _cell_seen_close : _cell_seen_from_afar;
			word |= value << (2 * (cell % VISIBILITY_CELLS_PER_WORD));
			if (cell % VISIBILITY_CELLS_PER_WORD == VISIBILITY_CELLS_PER_WORD - 1 || cell == count - 1)
			{
				if (!put(word)) return -1;
				word = 0;
			}
		}
	}
	return cursor - offset;
}

// One row of a sight bitmap: the cells skipped before it and its words (two
// bits a cell); `cursor` moves past it.
struct sight_row
{
	int32_t skip, words;
	const uint32_t *source;
};

sight_row next_sight_row(const uint32_t *&cursor)
{
	const int32_t skip = int32_t(cursor[0] & 0xffff), count = int32_t(cursor[0] >> 16);
	const sight_row row = {skip, (count + VISIBILITY_CELLS_PER_WORD - 1) / VISIBILITY_CELLS_PER_WORD, cursor + 1};
	cursor += 1 + row.words;
	return row;
}

// The buffer word holding cell column x0 (floor division: x0 may be negative).
int32_t word_of_cell(int32_t x0)
{
	return x0 >= 0 ? x0 / VISIBILITY_CELLS_PER_WORD : -((-x0 + VISIBILITY_CELLS_PER_WORD - 1) / VISIBILITY_CELLS_PER_WORD);
}

// The shifted copies of the bitmap at `offset`, with the cells the
// general rasterising loop below would OR in from each place in a word.
void build_shifted_sights(int16_t type, int32_t offset)
{
	const uint32_t *bitmap = visibility_bitmap_buffer + offset;
	const int32_t outer = int32_t(bitmap[0] & 0xffff), rows = int32_t(bitmap[0] >> 16);
	if (2 * outer + 1 > MAXIMUM_ROW_WORDS * VISIBILITY_CELLS_PER_WORD || rows > MAXIMUM_SHIFTED_ROWS) return; // the general loop draws it
	struct shifted_row
	{
		int32_t start, length;
		uint32_t words[MAXIMUM_ROW_WORDS + 1];
	};
	shifted_row shifted[MAXIMUM_SHIFTED_ROWS];
	for (int32_t place = 0; place < VISIBILITY_CELLS_PER_WORD; ++place)
	{
		int32_t first = INT32_MAX, last = INT32_MIN, width = 0;
		const uint32_t *cursor = bitmap + 1;
		for (int32_t row = 0; row < rows; ++row)
		{
			const sight_row in = next_sight_row(cursor);
			const int32_t source_words = in.words;
			const uint32_t *source = in.source;
			const int32_t x0 = place - outer + in.skip;
			const int32_t first_word = word_of_cell(x0);
			const int32_t shift = 2 * (x0 - first_word * VISIBILITY_CELLS_PER_WORD);
			uint32_t words[MAXIMUM_ROW_WORDS + 1] = {};
			for (int32_t word = 0; word < source_words; ++word)
			{
				words[word] |= source[word] << shift;
				if (shift) words[word + 1] |= source[word] >> (32 - shift);
			}
			int32_t lead = 0, end = source_words + 1;
			while (end > 0 && words[end - 1] == 0) --end;
			while (lead < end && words[lead] == 0) ++lead;
			shifted_row &out = shifted[row];
			out = {first_word + lead, end - lead, {}};
			std::copy(words + lead, words + end, out.words);
			if (out.length > 0)
			{
				first = std::min(first, out.start);
				last = std::max(last, out.start + out.length - 1);
				width = std::max(width, out.length);
			}
		}
		if (width == 0) continue;
		shifted_sight &sight = shifted_sights[type][place];
		sight = {int32_t(shifted_sight_words.size()), first, last, width};
		for (int32_t row = 0; row < rows; ++row)
		{
			// The row's window of `width` words, moved left where it would pass the last word.
			const shifted_row &in = shifted[row];
			const int32_t start = in.length > 0 ? std::min(in.start, last - width + 1) : first;
			shifted_sight_words.push_back(uint32_t(uint16_t(int16_t(start))));
			for (int32_t word = start; word < start + width; ++word)
			{
				const int32_t index = word - in.start;
				shifted_sight_words.push_back(index >= 0 && index < in.length ? in.words[index] : 0);
			}
		}
	}
}

// Ors `rows` rows of `width` words each into the buffer from the row of the
// disc's top; a width given as a constant is laid out flat.
template <typename width_type> void or_shifted_rows(uint32_t *destination, int32_t row_words, const uint32_t *words, int32_t rows, width_type width)
{
	for (int32_t row = 0; row < rows; ++row, destination += row_words, words += 1 + int32_t(width))
	{
		uint32_t *out = destination + int16_t(words[0] & 0xffff);
		const uint32_t *in = words + 1;
		if constexpr (std::is_same_v<width_type, int32_t>)
		{
			for (int32_t word = 0; word < width; ++word) out[word] |= in[word];
		}
		else
		{
			[&]<size_t... word>(std::index_sequence<word...>) { ((out[word] |= in[word]), ...); }(std::make_index_sequence<width_type::value>());
		}
	}
}
template <int32_t width> using fixed_width = std::integral_constant<int32_t, width>;

void build_visibility_bitmaps(void)
{
	for (auto &places : shifted_sights)
		for (shifted_sight &sight : places) sight = {NONE, 0, 0, 0};
	shifted_sight_words.clear();
	int32_t offset = 0;
	for (int16_t type = 0; type < NUMBER_OF_VISIBILITY_TYPES; ++type)
	{
		const int32_t used = build_visibility_bitmap(&visibility_types[type], offset);
		if (used < 0)
		{
			log_message(VAEL_HERE, "assert: %s", "visibility_bitmap_buffer_size<MAXIMUM_VISIBILITY_BITMAP_BUFFER_SIZE");
			for (int16_t rest = type; rest < NUMBER_OF_VISIBILITY_TYPES; ++rest) visibility_bitmap_offsets[rest] = NONE;
			return;
		}
		visibility_bitmap_offsets[type] = offset;
		build_shifted_sights(type, offset);
		offset += used;
	}
}

void clear_cycle(visibility_global_data *globals)
{
	globals->cumulative_x0 = 0;
	globals->cumulative_y0 = 0;
	globals->number_of_visibility_bitmaps_rasterized = 0;
}

void publish_buffers(const visibility_global_data *globals)
{
	visibility_front_buffer = globals->front_buffer;
	visibility_permanent_buffer = globals->permanent_buffer;
}

uint32_t *allocate_buffer(int32_t size, const char *which)
{
	uint32_t *buffer = new (std::nothrow) uint32_t[size_t(size) / sizeof(uint32_t)];
	if (!buffer) error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %d bytes for %s visibility buffer", size, which);
	return buffer;
}

void free_buffers(visibility_global_data *globals)
{
	delete[] globals->back_buffer;
	delete[] globals->front_buffer;
	delete[] globals->permanent_buffer;
	globals->back_buffer = globals->front_buffer = globals->permanent_buffer = nullptr;
	visibility_front_buffer = visibility_permanent_buffer = nullptr;
}

bool map_is_ready(void)
{
	return visibility_globals && visibility_globals->initialized && visibility_globals->back_buffer &&
		visibility_globals->front_buffer && visibility_globals->permanent_buffer;
}

// Whether the unit counts as an invisible observer by its marker.
bool monster_is_invisible_observer(const monster_data *monster)
{
	if (monster->marker_index < 0 || monster->marker_index > INT16_MAX) return false;
	const marker_data *marker = get_marker_by_index(int16_t(monster->marker_index));
	return marker && (marker->flags & _marker_is_invisible_observer_flag);
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_monster_visibility(void)
{
	if (!visibility_globals)
	{
		visibility_globals = new (std::nothrow) visibility_global_data();
		if (!visibility_globals)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate visibility globals");
			return;
		}
	}
	build_visibility_bitmaps();
}

void initialize_monster_visibility_for_new_map(void)
{
	if (!visibility_globals) return;
	visibility_global_data *globals = visibility_globals;
	if (globals->initialized)
	{
		log_message(VAEL_HERE, "assert: %s", "!visibility_globals->initialized");
		free_buffers(globals);
	}
	*globals = visibility_global_data();
	globals->buffer_size = int32_t(get_mesh_width()) * get_mesh_height_in_cells() / 4;
	if (globals->buffer_size <= 0) return;
	globals->back_buffer = allocate_buffer(globals->buffer_size, "back");
	if (globals->back_buffer) globals->front_buffer = allocate_buffer(globals->buffer_size, "front");
	if (globals->front_buffer) globals->permanent_buffer = allocate_buffer(globals->buffer_size, "permanent");
	if (!globals->permanent_buffer)
	{
		free_buffers(globals);
		return;
	}
	memset(globals->back_buffer, 0, size_t(globals->buffer_size));
	memset(globals->front_buffer, 0, size_t(globals->buffer_size));
	memset(globals->permanent_buffer, 0, size_t(globals->buffer_size));
	publish_buffers(globals);
	globals->initialized = true;
}

void dispose_monster_visibility_from_old_map(void)
{
	if (!visibility_globals) return;
	free_buffers(visibility_globals);
	visibility_globals->initialized = false;
}

void build_initial_monster_visibility(void)
{
	initialize_monster_visibility_for_new_map();
	for (int pass = 0; pass < 2; ++pass)
	{
		swap_visibility_buffers();
		for (int16_t monster_index = 0; monster_index < get_monster_count(); ++monster_index)
		{
			if (try_get_monster_data(monster_index)) build_monster_visibility(monster_index);
		}
	}
}

// ---------------------------------------------------------------- the cycle

void build_monster_visibility(int16_t monster_index)
{
	if (!visibility_updates_enabled) return;
	const monster_data *monster = try_get_monster_data(monster_index);
	if (!monster || (monster->extra_flags & _monster_has_no_visibility_extra_flag)) return;
	const monster_definition *definition = get_monster_definition(monster->type);
	if (!definition || definition->monster_class == _monster_class_ambient_life) return;
	if (definition->visibility_type < 0 || definition->visibility_type >= NUMBER_OF_VISIBILITY_TYPES) return;
	if (!monster_is_invisible_observer(monster))
	{
		if (monster->flags & _monster_has_left_the_mesh_flag) return;
		if (local_player_team_index != NONE && monster->owner_team_index != local_player_team_index) return;
	}
	const object_data *object = get_object_data(monster->object_index);
	if (!object) return;
	const int16_t type = (object->flags & _object_wholly_under_media_flag) ? int16_t(_visibility_type_submerged) : definition->visibility_type;
	rasterize_visibility_bitmap(type, object->location.position.x >> WORLD_FRACTIONAL_BITS,
		object->location.position.y >> WORLD_FRACTIONAL_BITS);
}

void rasterize_visibility_bitmap(int16_t type, int32_t cell_x, int32_t cell_y)
{
	if (!map_is_ready())
	{
		log_message(VAEL_HERE, "assert: %s", "visibility_globals && visibility_globals->initialized");
		return;
	}
	if (type < 0 || type >= NUMBER_OF_VISIBILITY_TYPES || visibility_bitmap_offsets[type] < 0) return;
	visibility_global_data *globals = visibility_globals;
	globals->cumulative_x0 += cell_x;
	globals->cumulative_y0 += cell_y;
	globals->number_of_visibility_bitmaps_rasterized += 1;

	const int32_t row_words = words_per_row();
	const int32_t mesh_height = get_mesh_height_in_cells();
	const uint32_t *bitmap = visibility_bitmap_buffer + visibility_bitmap_offsets[type];
	const int32_t outer = int32_t(bitmap[0] & 0xffff), rows = int32_t(bitmap[0] >> 16);
	// A disc wholly on the mesh: its shifted rows as they are.
	const int32_t centre_word = cell_x >> 4, place = cell_x & (VISIBILITY_CELLS_PER_WORD - 1);
	static_assert(VISIBILITY_CELLS_PER_WORD == 16);
	const shifted_sight &sight = shifted_sights[type][place];
	if (sight.offset >= 0 && cell_y - outer >= 0 && cell_y - outer + rows <= mesh_height && centre_word + sight.first_word >= 0 &&
		centre_word + sight.last_word < row_words)
	{
		const uint32_t *words = shifted_sight_words.data() + sight.offset;
		uint32_t *destination = globals->back_buffer + (cell_y - outer) * row_words + centre_word;
		switch (sight.width)
		{
		case 1: or_shifted_rows(destination, row_words, words, rows, fixed_width<1>()); break;
		case 2: or_shifted_rows(destination, row_words, words, rows, fixed_width<2>()); break;
		case 3: or_shifted_rows(destination, row_words, words, rows, fixed_width<3>()); break;
		case 4: or_shifted_rows(destination, row_words, words, rows, fixed_width<4>()); break;
		case 5: or_shifted_rows(destination, row_words, words, rows, fixed_width<5>()); break;
		case 6: or_shifted_rows(destination, row_words, words, rows, fixed_width<6>()); break;
		default: or_shifted_rows(destination, row_words, words, rows, sight.width); break;
		}
		return;
	}

	const uint32_t *cursor = bitmap + 1;
	for (int32_t row = 0; row < rows; ++row)
	{
		const sight_row in = next_sight_row(cursor);
		const int32_t source_words = in.words;
		const uint32_t *source = in.source;
		const int32_t y = cell_y - outer + row;
		if (y < 0 || y >= mesh_height) continue;
		uint32_t *destination = globals->back_buffer + y * row_words;
		const int32_t x0 = cell_x - outer + in.skip;
		// The buffer word and the bit offset of the row's first cell.
		const int32_t first_word = word_of_cell(x0);
		const int32_t shift = 2 * (x0 - first_word * VISIBILITY_CELLS_PER_WORD);
		for (int32_t word = 0; word < source_words; ++word)
		{
			const uint32_t value = source[word];
			const int32_t low = first_word + word;
			if (low >= 0 && low < row_words) destination[low] |= value << shift;
			if (shift && low + 1 >= 0 && low + 1 < row_words) destination[low + 1] |= value >> (32 - shift);
		}
	}
}

void swap_visibility_buffers(void)
{
	if (!visibility_updates_enabled || !map_is_ready()) return;
	visibility_global_data *globals = visibility_globals;
	const bool limited = limited_visibility();
	if (globals->number_of_visibility_bitmaps_rasterized)
	{
		globals->center_of_visibility_buffer.x = int16_t(globals->cumulative_x0 / globals->number_of_visibility_bitmaps_rasterized);
		globals->center_of_visibility_buffer.y = int16_t(globals->cumulative_y0 / globals->number_of_visibility_bitmaps_rasterized);
	}
	else if (limited)
	{
		clear_cycle(globals);
		return;
	}
	const size_t words = size_t(globals->buffer_size) / sizeof(uint32_t);
	for (size_t word = 0; word < words; ++word) globals->permanent_buffer[word] |= globals->back_buffer[word];
	std::swap(globals->front_buffer, globals->back_buffer);
	memset(globals->back_buffer, limited ? 0 : 0xff, size_t(globals->buffer_size));
	publish_buffers(globals);
	clear_cycle(globals);
}

void get_center_of_visibility_buffer(point2d *center)
{
	*center = visibility_globals ? visibility_globals->center_of_visibility_buffer : point2d{0, 0};
}

bool should_draw_overhead_observer_position(void)
{
	point2d center;
	get_center_of_visibility_buffer(&center);
	return center.x != 0 || center.y != 0;
}

// ---------------------------------------------------------------- reading

uint8_t get_visibility_cell(const uint32_t *buffer, int32_t cell_x, int32_t cell_y)
{
	if (!buffer || !map_is_ready()) return _cell_unseen;
	if (cell_x < 0 || cell_y < 0 || cell_x >= get_mesh_width() || cell_y >= get_mesh_height_in_cells()) return _cell_unseen;
	const uint32_t word = buffer[cell_y * words_per_row() + cell_x / VISIBILITY_CELLS_PER_WORD];
	return uint8_t((word >> (2 * (cell_x % VISIBILITY_CELLS_PER_WORD))) & 3);
}

bool local_cell_was_clearly_seen(int16_t cell_x, int16_t cell_y)
{
	return (get_visibility_cell(visibility_permanent_buffer, cell_x, cell_y) & 2) != 0;
}

bool visibility_word_shows_cell(int32_t cell_x, int32_t cell_y)
{
	if (!map_is_ready()) return true;
	if (cell_x < 0 || cell_y < 0 || cell_x >= get_mesh_width() || cell_y >= get_mesh_height_in_cells()) return false;
	const uint32_t word = visibility_front_buffer[cell_y * words_per_row() + cell_x / VISIBILITY_CELLS_PER_WORD];
	return (word >> (2 * (cell_x % VISIBILITY_CELLS_PER_WORD))) != 0;
}

const visibility_global_data *get_visibility_globals(void)
{
	return visibility_globals;
}

void set_monster_visibility_updates_enabled(bool enabled)
{
	visibility_updates_enabled = enabled;
}
