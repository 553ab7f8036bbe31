// formations: the formation definition, the per-player slots and the ten
// layouts. See formations.h for lifetimes and invariants.
//
// Layout frame: for facing f the cosine and sine come from the 1024-entry
// tables (16384 is 1). A slot at depth d (forward) and lateral offset l
// (positive to the left) stands at
//   x = cx + ((d cos - l sin) >> 14),  y = cy + ((d sin + l cos) >> 14),
// with 32-bit wrap-around products and an arithmetic shift of the sum.
// The encirclement works in 64-bit integers (extended-precision floating
// point at game-play version 1300); the circle's radius divides by 2 pi in
// extended precision, with 2 pi the single-precision value.
#include "formations.h"

#include <cstring>

#include "command_verbs.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "new_game.h"
#include "string_lists.h"
#include "tag_files.h"
#include "world_digest.h"

#include "lockstep.h"

// Turns a centre, a facing and a unit count into a destination and a facing for each unit, using
// shape numbers kept per player. initialize_formations fills the player slots with the built-in
// numbers and map start fills them again; from then on set_formation_definition_for_player
// replaces a slot when the new record passes the validity check. build_formation looks up the
// player's record and the game's rules, and build_formation_with_definition settles bad indices
// and counts below two before it dispatches through formation_types. The layouts take their inputs
// from a formation_layout and the trigonometric tables, so equal inputs give equal slots on
// machines in lock-step. The slots and the identifier counter also go into the world digest.
formation_global_data formation_globals = {};

// The entries follow the field order of formation_definition, so a field that is added, moved or
// resized must change here too.
constexpr byte_swap_code formation_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // the four lines
	_2byte, _2byte, _2byte, // box, mob separation, mob bias
	_2byte, _2byte, _2byte, _2byte, // encirclements
	_2byte, _2byte, _2byte, // vanguard
	_2byte, // circle
	2, // unused, copied as it stands
	_end_bs_array};
// Catches a swap description that covers more or fewer bytes than the record; it cannot catch two
// fields listed in the wrong order.
static_assert(byte_swap_description_size(formation_definition_byte_swapping_data) == FORMATION_DEFINITION_SIZE);

// Initialised by position, so the values must stay in the struct's field order. The record must
// itself pass formation_definition_is_valid, because it is copied into the slots without that
// check.
constexpr formation_definition default_formation_definition = {
	4, 640, // short line
	8, 640, // long line
	4, 1024, // loose line
	4, 1024, // staggered line
	640, // box
	768, // mob separation
	384, // mob x bias (1.5)
	1536, 768, // encirclement radius and separation
	16384, 21845, // a quarter and a third of the circle
	256, 512, 512, // vanguard
	768, // circle
	0,
};

// Entry k names word k of definition_to_words, so the two lists must be reordered together.
const char *const formation_definition_field_names[FORMATION_DEFINITION_SIZE / 2] = {
	"maximum_units_per_short_line_row",
	"short_line_unit_separation",
	"maximum_units_per_long_line_row",
	"long_line_unit_separation",
	"maximum_units_per_loose_line_row",
	"loose_line_unit_separation",
	"maximum_units_per_staggered_line_row",
	"staggered_line_unit_separation",
	"box_unit_separation",
	"minimum_mob_unit_separation",
	"mob_x_bias",
	"minimum_encirclement_radius",
	"encirclement_unit_separation",
	"shallow_encirclement_arc_length",
	"deep_encirclement_arc_length",
	"vanguard_front_row_separation",
	"vanguard_unit_separation",
	"vanguard_row_separation",
	"circle_unit_separation",
	"unused",
};

namespace {

// The record as twenty 16-bit words in field order (every field is 16 bits).
void definition_to_words(const formation_definition *definition, uint16_t words[FORMATION_DEFINITION_SIZE / 2])
{
	const formation_definition &d = *definition;
	// The position in this list is the index that words_to_definition reads back. The casts keep
	// the bit pattern, so a negative field survives the round trip: -1 becomes 0xFFFF and returns
	// as -1.
	const uint16_t values[FORMATION_DEFINITION_SIZE / 2] = {
		uint16_t(d.maximum_units_per_short_line_row), uint16_t(d.short_line_unit_separation),
		uint16_t(d.maximum_units_per_long_line_row), uint16_t(d.long_line_unit_separation),
		uint16_t(d.maximum_units_per_loose_line_row), uint16_t(d.loose_line_unit_separation),
		uint16_t(d.maximum_units_per_staggered_line_row), uint16_t(d.staggered_line_unit_separation),
		uint16_t(d.box_unit_separation), uint16_t(d.minimum_mob_unit_separation), uint16_t(d.mob_x_bias),
		uint16_t(d.minimum_encirclement_radius), uint16_t(d.encirclement_unit_separation),
		d.shallow_encirclement_arc_length, d.deep_encirclement_arc_length,
		uint16_t(d.vanguard_front_row_separation), uint16_t(d.vanguard_unit_separation),
		uint16_t(d.vanguard_row_separation), uint16_t(d.circle_unit_separation), d.unused,
	};
	memcpy(words, values, sizeof(values));
}

// Exact inverse of definition_to_words. An index that differs between the two would silently swap
// fields on encode or decode.
void words_to_definition(const uint16_t words[FORMATION_DEFINITION_SIZE / 2], formation_definition *definition)
{
	formation_definition &d = *definition;
	d.maximum_units_per_short_line_row = int16_t(words[0]);
	d.short_line_unit_separation = int16_t(words[1]);
	d.maximum_units_per_long_line_row = int16_t(words[2]);
	d.long_line_unit_separation = int16_t(words[3]);
	d.maximum_units_per_loose_line_row = int16_t(words[4]);
	d.loose_line_unit_separation = int16_t(words[5]);
	d.maximum_units_per_staggered_line_row = int16_t(words[6]);
	d.staggered_line_unit_separation = int16_t(words[7]);
	d.box_unit_separation = int16_t(words[8]);
	d.minimum_mob_unit_separation = int16_t(words[9]);
	d.mob_x_bias = int16_t(words[10]);
	d.minimum_encirclement_radius = int16_t(words[11]);
	d.encirclement_unit_separation = int16_t(words[12]);
	d.shallow_encirclement_arc_length = words[13];
	d.deep_encirclement_arc_length = words[14];
	d.vanguard_front_row_separation = int16_t(words[15]);
	d.vanguard_unit_separation = int16_t(words[16]);
	d.vanguard_row_separation = int16_t(words[17]);
	d.circle_unit_separation = int16_t(words[18]);
	d.unused = words[19];
}

} // namespace

// Writes byte by byte rather than copying the struct, so the result does not depend on the
// machine's byte order, except for the last word. A separation of 640 (0x0280) is stored as the
// bytes 02 80.
void formation_definition_encode(const formation_definition *definition, uint8_t bytes[FORMATION_DEFINITION_SIZE])
{
	uint16_t words[FORMATION_DEFINITION_SIZE / 2];
	definition_to_words(definition, words);
	for (int index = 0; index < FORMATION_DEFINITION_SIZE / 2 - 1; ++index) store_be16(bytes + 2 * index, words[index]);
	memcpy(bytes + FORMATION_DEFINITION_SIZE - 2, &words[FORMATION_DEFINITION_SIZE / 2 - 1], 2); // not converted
}

// Accepts any forty bytes and judges none of them; a decoded record still has to pass
// formation_definition_is_valid before a layout may use it.
void formation_definition_decode(const uint8_t bytes[FORMATION_DEFINITION_SIZE], formation_definition *definition)
{
	uint16_t words[FORMATION_DEFINITION_SIZE / 2];
	for (int index = 0; index < FORMATION_DEFINITION_SIZE / 2 - 1; ++index) words[index] = load_be16(bytes + 2 * index);
	memcpy(&words[FORMATION_DEFINITION_SIZE / 2 - 1], bytes + FORMATION_DEFINITION_SIZE - 2, 2);
	words_to_definition(words, definition);
}

// Checks the fields that the layouts loop on or divide by. mob_x_bias and unused are left out,
// since no layout reads them.
bool formation_definition_is_valid(const formation_definition *definition)
{
	const formation_definition &d = *definition;
	const int16_t per_row[] = {
		d.maximum_units_per_short_line_row, d.maximum_units_per_long_line_row,
		d.maximum_units_per_loose_line_row, d.maximum_units_per_staggered_line_row,
	};
	for (int16_t maximum : per_row)
	{
		if (maximum < 1) return false; // a row that holds nobody never ends
	}
	// Zero separations stack units on one point or divide the mob's square
	// by zero, negative ones turn the mob's square into a modulus of 32 bits
	// whose squared distances overflow; a radius of 0 or less divides the
	// encirclement by zero. (The arcs are unsigned: only 0 is unusable.)
	const int16_t separations[] = {
		d.short_line_unit_separation, d.long_line_unit_separation, d.loose_line_unit_separation,
		d.staggered_line_unit_separation, d.box_unit_separation, d.minimum_mob_unit_separation,
		d.encirclement_unit_separation, d.vanguard_front_row_separation, d.vanguard_unit_separation,
		d.vanguard_row_separation, d.circle_unit_separation,
	};
	for (int16_t separation : separations)
	{
		if (separation <= 0) return false;
	}
	if (d.minimum_encirclement_radius <= 0) return false;
	return d.shallow_encirclement_arc_length != 0 && d.deep_encirclement_arc_length != 0;
}

// ---------------------------------------------------------------- layouts

namespace {

// Single-precision 2 pi, used in extended precision.
constexpr float TWO_PI_FLOAT = 6.2831855f;
// Compared for equality, not as a lower bound: rules with any other version number take the
// integer path in build_encirclement.
constexpr int16_t ENCIRCLEMENT_FLOAT_VERSION = 1300;
// Bounds the work for one slot, so a crowded square cannot keep build_mob searching for ever.
// Changing it changes which candidate is kept and so where the mob stands.
constexpr int MOB_CANDIDATES = 12;

// The argument block shared by the layout procedures. It owns nothing: destinations and facings
// are the caller's arrays and must hold at least count entries. The minimum of 2 matters because
// build_encirclement divides by count - 1.
struct formation_layout
{
	const formation_definition *definition;
	const formation_rules *rules;
	world_point2d centre;
	angle facing;
	int32_t count; // at least 2
	world_point2d *destinations;
	angle *facings;
};

int32_t trig_cos(angle theta) { return cosine_table[angle_to_trig_index(theta)]; }
int32_t trig_sin(angle theta) { return sine_table[angle_to_trig_index(theta)]; }

// The frame's placement of one slot, relative to `origin`.
world_point2d place(const formation_layout *layout, const world_point2d *origin, int32_t depth, int32_t lateral)
{
	const int32_t c = trig_cos(layout->facing), s = trig_sin(layout->facing);
	world_point2d point;
	// Both products are summed before the single shift, so the fraction is dropped once, towards
	// minus infinity: a sum of -8192 gives -1, not 0. Shifting each product separately could move
	// a slot by one unit and break lock-step.
	point.x = wrap_add(origin->x, wrap_sub(wrap_mul(depth, c), wrap_mul(lateral, s)) >> TRIG_SHIFT);
	point.y = wrap_add(origin->y, wrap_add(wrap_mul(depth, s), wrap_mul(lateral, c)) >> TRIG_SHIFT);
	return point;
}

// Keeps the two arrays parallel. Slots are written in ascending order, and build_mob relies on
// that when it reads back the earlier destinations.
void put_slot(const formation_layout *layout, int32_t slot, world_point2d point, angle facing)
{
	layout->destinations[slot] = point;
	layout->facings[slot] = facing;
}

// Fills rows from front to back, each centred on the facing line by its own unit count. Six units
// at 4 per row and separation 640 give laterals -960, -320, 320, 960 at depth 0, then -320 and 320
// at depth -640.
void lay_out_line(const formation_layout *layout, int32_t maximum_per_row, int32_t separation)
{
	int32_t slot = 0;
	// Ends only because n is at least 1 in each pass, which needs a per-row maximum of 1 or more.
	for (int32_t row = 0; slot < layout->count; ++row)
	{
		const int32_t left = layout->count - slot;
		const int32_t n = left < maximum_per_row ? left : maximum_per_row;
		const int32_t depth = wrap_mul(-row, separation);
		// Multiplies before halving, unlike the staggered line. For n = 4 and separation 641 this
		// gives -1923 / 2 = -961, while halving first would give -960, so the two forms are not
		// interchangeable.
		const int32_t first = wrap_mul(1 - n, separation) / 2;
		for (int32_t k = 0; k < n; ++k, ++slot)
		{
			put_slot(layout, slot, place(layout, &layout->centre, depth, wrap_add(first, wrap_mul(k, separation))), layout->facing);
		}
	}
}

void build_short_line(const formation_layout *layout)
{
	lay_out_line(layout, layout->definition->maximum_units_per_short_line_row, layout->definition->short_line_unit_separation);
}

void build_long_line(const formation_layout *layout)
{
	lay_out_line(layout, layout->definition->maximum_units_per_long_line_row, layout->definition->long_line_unit_separation);
}

void build_loose_line(const formation_layout *layout)
{
	lay_out_line(layout, layout->definition->maximum_units_per_loose_line_row, layout->definition->loose_line_unit_separation);
}

void build_box(const formation_layout *layout)
{
	// Rounds the side up so that the units fit in side rows. Ten units: the root is 3, 9 is less
	// than 10, so the side becomes 4 and the rows hold 4, 4 and 2. Nine units keep side 3.
	int32_t side = isqrt(uint32_t(layout->count));
	if (side * side < layout->count) ++side;
	lay_out_line(layout, side, layout->definition->box_unit_separation);
}

// Even rows hold up to m units and odd rows up to m + 1, shifted by half a separation so that
// units stand behind the gaps in front. With m = 4 and s = 1024, row 0 takes laterals -1536, -512,
// 512, 1536 and a full row 1 takes -2048, -1024, 0, 1024, 2048.
void build_staggered_line(const formation_layout *layout)
{
	const int32_t m = layout->definition->maximum_units_per_staggered_line_row;
	const int32_t s = layout->definition->staggered_line_unit_separation;
	const int32_t h = s / 2;
	int32_t slot = 0;
	for (int32_t row = 0; slot < layout->count; ++row)
	{
		const int32_t left = layout->count - slot;
		const int32_t depth = wrap_mul(-row, s);
		int32_t n, start;
		if ((row & 1) == 0)
		{
			n = left < m ? left : m;
			start = wrap_mul(1 - n, h);
		}
		else
		{
			n = left < m + 1 ? left : m + 1;
			start = wrap_mul(-h, n - 1);
			// An odd row with an even number of units would be centred on the same lines as the
			// row ahead, so it moves half a separation sideways. Four units at s = 1024 start at
			// -2048 instead of -1536 and stay behind the gaps. With vqdx set, a row of exactly two
			// stays centred, at -512 and 512 rather than -1024 and 0.
			if ((n & 1) == 0 && !(layout->rules->vqdx && n == 2)) start = wrap_sub(start, h);
		}
		for (int32_t k = 0; k < n; ++k, ++slot)
		{
			put_slot(layout, slot, place(layout, &layout->centre, depth, wrap_add(start, wrap_mul(k, s))), layout->facing);
		}
	}
}

// Builds a wedge: one unit in front for an odd count, a pair for an even one, then pairs that
// widen by s as they fall back by q. Six units with the default numbers stand at laterals 256 and
// -256, then 768 and -768 at depth -512, then 1280 and -1280 at depth -1024.
void build_vanguard_line(const formation_layout *layout)
{
	const int32_t s = layout->definition->vanguard_unit_separation;
	const int32_t q = layout->definition->vanguard_row_separation;
	const bool odd = (layout->count & 1) != 0;
	// Counts the front row as well: seven units make 1 + 3 = 4 rows, six make 3. It serves only to
	// place the apex; the loop below stops on the slot count.
	const int32_t rows = layout->count / 2 + (odd ? 1 : 0);
	const int32_t o = odd ? 0 : layout->definition->vanguard_front_row_separation;

	// Only y moves the apex forward: x keeps the centre's.
	world_point2d apex;
	apex.x = layout->centre.x;
	apex.y = wrap_add(layout->centre.y, wrap_mul(wrap_mul(q, rows / 2), trig_sin(layout->facing)) >> TRIG_SHIFT);

	int32_t slot = 0;
	if (odd)
	{
		put_slot(layout, slot++, apex, layout->facing);
	}
	else
	{
		put_slot(layout, slot++, place(layout, &apex, 0, o), layout->facing);
		put_slot(layout, slot++, place(layout, &apex, 0, -o), layout->facing);
	}
	// The front row leaves an even number of units, so writing two slots per pass ends exactly at
	// count and never runs past the caller's arrays.
	for (int32_t a = 1; slot < layout->count; ++a)
	{
		const int32_t depth = wrap_mul(-a, q);
		const int32_t lateral = wrap_add(o, wrap_mul(a, s));
		put_slot(layout, slot++, place(layout, &apex, depth, lateral), layout->facing);
		put_slot(layout, slot++, place(layout, &apex, depth, wrap_neg(lateral)), layout->facing);
	}
}

void build_circle(const formation_layout *layout)
{
	const int32_t s = layout->definition->circle_unit_separation;
	const long double circumference = static_cast<long double>(wrap_mul(layout->count, s));
	// Chooses the circumference so that neighbours are about s apart along it, then truncates.
	// Eight units at 768 give 6144 / 6.2831855, about 977.9, so the radius is 977.
	const int32_t radius = int32_t(circumference / static_cast<long double>(TWO_PI_FLOAT));
	for (int32_t slot = 0; slot < layout->count; ++slot)
	{
		// Divides the full circle by count, so the last unit does not land on the first; eight
		// units step by 8192. Multiplying first keeps the steps even when count does not divide
		// the circle, and the 16-bit count keeps the product within 32 bits. The cast to angle
		// wraps past a full turn.
		const angle facing = angle(layout->facing + (slot * NUMBER_OF_ANGLES) / layout->count);
		world_point2d point;
		point.x = wrap_add(layout->centre.x, wrap_mul(radius, trig_cos(facing)) >> TRIG_SHIFT);
		point.y = wrap_add(layout->centre.y, wrap_mul(radius, trig_sin(facing)) >> TRIG_SHIFT);
		put_slot(layout, slot, point, facing); // facing outward
	}
}

// Two 64-bit quotients truncated from extended-precision ones.
int64_t float_quotient(int64_t numerator, int64_t factor)
{
	// Stands in for the integer quotient, with 2 pi where that one uses 6. The factor is an arc or
	// a radius and must not be zero.
	return int64_t(static_cast<long double>(numerator) / (static_cast<long double>(TWO_PI_FLOAT) * static_cast<long double>(factor)));
}

// Sets the units on an arc that opens towards a focus ahead of the centre. The radius comes first,
// from the arc and the total spacing, and the width is then worked out again from the radius
// actually used.
void build_encirclement(const formation_layout *layout, angle arc)
{
	const int64_t s = layout->definition->encirclement_unit_separation;
	const int64_t minimum_radius = layout->definition->minimum_encirclement_radius;
	const int64_t count_less_one = layout->count - 1;
	const int64_t span = s * count_less_one * NUMBER_OF_ANGLES;
	const bool oldest = layout->rules->game_play_version == ENCIRCLEMENT_FLOAT_VERSION;

	// Five units at separation 768 over an arc of 16384 give a span of 201326592, and dividing by
	// 6 * 16384 gives a radius of 2048.
	int64_t radius = oldest ? float_quotient(span, arc) : span / (6 * int64_t(arc));
	// Must come before the width is computed. With three units the quotient is only 1024, so a
	// minimum of 1536 applies and the width shrinks to 10922, which keeps the units about 768
	// apart instead of spreading them over the whole arc.
	if (radius < minimum_radius) radius = minimum_radius;
	const int64_t width = oldest ? float_quotient(span, radius) : span / (6 * radius);

	world_point2d focus;
	// The focus lies one radius ahead of the centre, and slots are placed one radius back from it,
	// so a slot whose facing equals the formation's comes out at the centre.
	focus.x = int32_t(uint32_t(int64_t(layout->centre.x) + ((radius * trig_cos(layout->facing)) >> TRIG_SHIFT)));
	focus.y = int32_t(uint32_t(int64_t(layout->centre.y) + ((radius * trig_sin(layout->facing)) >> TRIG_SHIFT)));
	for (int32_t slot = 0; slot < layout->count; ++slot)
	{
		// Divides by count - 1 so that the first and last units stand on the two ends of the arc.
		// Five units over a width of 16384 turn by -8192, -4096, 0, 4096 and 8192 from the facing.
		const int64_t turn = int64_t(layout->facing) - (width >> 1) + (slot * width) / count_less_one;
		// The mask folds negative turns and turns past the full circle back into range: -8192
		// becomes 57344.
		const angle facing = angle(uint64_t(turn) & (NUMBER_OF_ANGLES - 1));
		world_point2d point;
		point.x = int32_t(uint32_t(int64_t(focus.x) - ((radius * trig_cos(facing)) >> TRIG_SHIFT)));
		point.y = int32_t(uint32_t(int64_t(focus.y) - ((radius * trig_sin(facing)) >> TRIG_SHIFT)));
		put_slot(layout, slot, point, facing); // facing the focus
	}
}

void build_shallow_encirclement(const formation_layout *layout)
{
	build_encirclement(layout, layout->definition->shallow_encirclement_arc_length);
}

void build_deep_encirclement(const formation_layout *layout)
{
	build_encirclement(layout, layout->definition->deep_encirclement_arc_length);
}

// The mob scatters its units in a square with a private generator seeded
// from the centre, so every machine gets the same mob without touching the
// game's generators.
void build_mob(const formation_layout *layout)
{
	const int32_t s = layout->definition->minimum_mob_unit_separation;
	const int64_t minimum_square = int64_t(s) * s;
	// The square grows with the root of the count and has two separations to spare: nine units at
	// 768 get a side of 3840, so offsets run from -1920 to 1919 around the centre.
	const int32_t side = wrap_mul(s, isqrt(uint32_t(layout->count)) + 2);
	const uint32_t modulus = uint32_t(side);
	uint32_t seed = uint32_t(layout->centre.x) ^ uint32_t(layout->centre.y);

	// Slot 0 takes the centre without a draw, so there is always an earlier unit to test against.
	put_slot(layout, 0, layout->centre, layout->facing);
	for (int32_t slot = 1; slot < layout->count; ++slot)
	{
		world_point2d candidate = layout->centre;
		for (int attempt = 0; attempt < MOB_CANDIDATES; ++attempt)
		{
			// Each candidate uses two draws, x first and then y, and rejected candidates advance
			// the seed too. Changing the constants, the draw order or the clearance test therefore
			// moves the units that follow.
			seed = seed * 1664525u + 1013904223u;
			const uint32_t u = seed;
			seed = seed * 1664525u + 1013904223u;
			const uint32_t v = seed;
			candidate.x = wrap_sub(wrap_add(layout->centre.x, int32_t(u % modulus)), side >> 1);
			candidate.y = wrap_sub(wrap_add(layout->centre.y, int32_t(v % modulus)), side >> 1);

			bool clear = true;
			for (int32_t earlier = 0; clear && earlier < slot; ++earlier)
			{
				// Widened to 64 bits before subtracting, because a square can pass the 32-bit
				// range: a difference of 50000 already squares to 2500000000.
				const int64_t dx = int64_t(candidate.x) - layout->destinations[earlier].x;
				const int64_t dy = int64_t(candidate.y) - layout->destinations[earlier].y;
				clear = dx * dx + dy * dy >= minimum_square;
			}
			if (clear) break; // otherwise the last candidate stands regardless
		}
		put_slot(layout, slot, candidate, layout->facing);
	}
}

// Lays out a formation of at least two units.
typedef void (*formation_layout_proc)(const formation_layout *layout);

// Indexed directly by formation_index, so the order must match that enum.
const formation_layout_proc formation_types[NUMBER_OF_FORMATION_TYPES] = {
	build_short_line, // _formation_short_line
	build_long_line, // _formation_long_line
	build_loose_line, // _formation_loose_line
	build_staggered_line, // _formation_staggered_line
	build_box, // _formation_box
	build_mob, // _formation_mob
	build_shallow_encirclement, // _formation_shallow_encirclement
	build_deep_encirclement, // _formation_deep_encirclement
	build_vanguard_line, // _formation_vanguard
	build_circle, // _formation_circle
};
static_assert(sizeof(formation_types) / sizeof(formation_types[0]) == NUMBER_OF_FORMATION_TYPES);

// The game's rules that shape a layout.
formation_rules current_formation_rules(void)
{
	// Without a game the flag reads as false; the null test must come first because option_flags
	// is read through the pointer.
	return formation_rules{game_play_version, game && (game->option_flags & _game_option_uses_qdx_flag) != 0};
}

} // namespace

void build_formation_with_definition(const formation_definition *definition, const formation_rules *rules,
	int16_t formation, const world_point2d *centre, world_point2d *destinations, angle *facings,
	angle facing, int16_t count)
{
	// An index out of range is logged and then treated as the short line, so the caller still gets
	// usable slots.
	if (!(formation >= 0 && formation < MAXIMUM_NUMBER_OF_FORMATIONS))
	{
		log_message(VAEL_HERE, "assert: %s", "formation_index>=0 && formation_index<MAXIMUM_NUMBER_OF_FORMATIONS");
		formation = _formation_short_line;
	}
	if (!valid_formation_index(formation)) formation = _formation_short_line;
	// Returns with both arrays untouched, so the caller must not read slots it asked for with a
	// count of zero or less.
	if (count <= 0) return;
	// A lone unit stands on the centre whatever the formation, and the definition is not
	// consulted. Letting it through would divide by zero in the encirclements.
	if (count == 1)
	{
		destinations[0] = *centre;
		facings[0] = facing;
		return;
	}
	const formation_layout layout = {definition, rules, *centre, facing, count, destinations, facings};
	formation_types[formation](&layout);
}

void build_formation(int16_t player_index, int16_t formation, const world_point2d *centre,
	world_point2d *destinations, angle *facings, angle facing, int16_t count)
{
	// Reads the globals here, once per call, so that the layouts below stay free of them.
	const formation_rules rules = current_formation_rules();
	build_formation_with_definition(get_formation_definition_for_player(player_index), &rules, formation, centre,
		destinations, facings, facing, count);
}

// The null test covers a table entry left without a procedure; build_formation_with_definition
// relies on it before calling through the table.
bool valid_formation_index(int16_t formation)
{
	return formation >= 0 && formation < NUMBER_OF_FORMATION_TYPES && formation_types[formation] != nullptr;
}

int16_t get_default_formation_index(void)
{
	return _formation_short_line;
}

bool formation_is_line(int16_t player_index, int16_t formation, int16_t count)
{
	// Compares against the same per-row maxima that the layouts use, so the answer agrees with
	// what build_formation lays out. With the default short line, 4 units are a line and 5 are
	// not.
	const formation_definition *definition = get_formation_definition_for_player(player_index);
	switch (formation)
	{
	case _formation_short_line: return count <= definition->maximum_units_per_short_line_row;
	case _formation_long_line: return count <= definition->maximum_units_per_long_line_row;
	case _formation_loose_line: return count <= definition->maximum_units_per_loose_line_row;
	case _formation_staggered_line: return count <= definition->maximum_units_per_staggered_line_row;
	case _formation_shallow_encirclement:
	case _formation_deep_encirclement: return true;
	default: return false;
	}
}

// ---------------------------------------------------------------- slots

bool set_formation_definition_for_player(int16_t player_index, const formation_definition *definition)
{
	if (!(player_index >= 0 && player_index < MAXIMUM_FORMATION_PLAYER_SLOTS))
	{
		log_message(VAEL_HERE, "assert: %s", "player_index>=0 && player_index<MAXIMUM_PLAYERS_PER_MAP");
		return false;
	}
	// The check comes before the store, so a refused record leaves the slot as it was and the
	// layouts can go on using it.
	if (!formation_definition_is_valid(definition))
	{
		log_message(VAEL_HERE, "vwarn: player #%d sent a formation definition with a row, separation, radius or arc the layouts cannot use; kept the previous one", player_index);
		return false;
	}
	formation_globals.definitions[player_index] = *definition;
	return true;
}

const formation_definition *get_formation_definition_for_player(int16_t player_index)
{
	if (player_index < 0 || player_index >= MAXIMUM_FORMATION_PLAYER_SLOTS) return &default_formation_definition;
	// Points into the live slot, so what the caller sees changes when the player's definition is
	// replaced or a new map resets it. The slots are zero until initialize_formations has run, and
	// the layouts cannot work with zeros.
	return &formation_globals.definitions[player_index];
}

const char *get_formation_name(int16_t formation)
{
	if (formation < 0 || formation >= MAXIMUM_NUMBER_OF_FORMATIONS) return "";
	return get_string_from_list(formation_globals.formation_names_string_list_index, formation);
}

int16_t get_formation_identifier(void)
{
	int16_t &identifier = formation_globals.formation_identifier;
	// Tests before adding, so the counter never steps past the 16-bit maximum. From -1 the first
	// identifier is 0; after 32767 comes 0 again.
	identifier = identifier >= MAXIMUM_FORMATION_IDENTIFIER ? 0 : int16_t(identifier + 1);
	return identifier;
}

// ---------------------------------------------------------------- life cycle

void initialize_formations(void)
{
	if (formation_globals.allocated) return; // a second start-up keeps the record
	// Clears the whole record, so allocated and the two NONE values have to be set after it.
	formation_globals = {};
	formation_globals.allocated = true;
	formation_globals.formation_names_string_list_index = NONE;
	formation_globals.formation_identifier = NONE;
	for (formation_definition &definition : formation_globals.definitions) definition = default_formation_definition;
}

void initialize_formations_for_new_map(void)
{
	// The names are only shown: a missing list leaves them empty rather than
	// failing the map.
	formation_globals.formation_names_string_list_index =
		tag_file_open(make_tag("stli"), FORMATION_NAMES_STRING_LIST_TAG) == NONE
			? int16_t(NONE)
			: string_list_tag_to_string_index(FORMATION_NAMES_STRING_LIST_TAG);
	formation_globals.initialized = true;
	// Every slot, not only the players': a slot left from an earlier map
	// would make two machines' digests differ.
	for (formation_definition &definition : formation_globals.definitions) definition = default_formation_definition;
	formation_globals.formation_identifier = NONE;
}

void dispose_formations_from_old_map(void)
{
	// Clears only the flag. The definitions and the counter keep their values until the next map
	// start overwrites them.
	formation_globals.initialized = false;
}

namespace {

definition_globals *formation_definitions(void)
{
	return get_definition_kind(_definition_kind_formation);
}

} // namespace

void initialize_formation_definitions(void)
{
	// The first four entries stay null; the kind supplies only the built-in record and its
	// byte-swapping description.
	const definition_kind_procedures procedures = {
		nullptr, nullptr, nullptr, nullptr, &default_formation_definition,
		formation_definition_byte_swapping_data, 0,
	};
	definition_kind_set_procedures(_definition_kind_formation, &procedures);
	initialize_definitions(formation_definitions());
}

void initialize_formation_definitions_for_new_map(tag subgroup)
{
	definition_globals *definitions = formation_definitions();
	initialize_definitions_for_new_map(definitions);
	// The result is ignored on purpose: if no record loads, broadcast_formation_definition falls
	// back to the built-in one.
	if (subgroup != NONE_TAG) try_definition_tag_to_index(definitions, subgroup, false);
}

void broadcast_formation_definition(void)
{
	// Starts from the built-in record and overwrites it only when a loaded one is found, so the
	// command carries a complete definition either way. No player slot is written here.
	command_sync_formation_data data = {default_formation_definition};
	definition_globals *definitions = formation_definitions();
	const int16_t index = subgroup_tag_to_definition_index(definitions, FORMATION_DEFINITION_TAG);
	const void *loaded = index == NONE ? nullptr : try_and_get_definition(definitions, index);
	if (loaded) memcpy(&data.definition, loaded, sizeof(data.definition));
	handle_sync_formation_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data);
}

int32_t get_formation_definition_tag_header_user_data(void)
{
	return NONE;
}

// Lists mob_x_bias and unused as well, so machines whose records differ only in fields no layout
// reads still count as different.
inline constexpr digest_member formation_definition_digest_members[] = {
	VAEL_DIGEST_VALUE(formation_definition, maximum_units_per_short_line_row),
	VAEL_DIGEST_VALUE(formation_definition, short_line_unit_separation),
	VAEL_DIGEST_VALUE(formation_definition, maximum_units_per_long_line_row),
	VAEL_DIGEST_VALUE(formation_definition, long_line_unit_separation),
	VAEL_DIGEST_VALUE(formation_definition, maximum_units_per_loose_line_row),
	VAEL_DIGEST_VALUE(formation_definition, loose_line_unit_separation),
	VAEL_DIGEST_VALUE(formation_definition, maximum_units_per_staggered_line_row),
	VAEL_DIGEST_VALUE(formation_definition, staggered_line_unit_separation),
	VAEL_DIGEST_VALUE(formation_definition, box_unit_separation),
	VAEL_DIGEST_VALUE(formation_definition, minimum_mob_unit_separation), VAEL_DIGEST_VALUE(formation_definition, mob_x_bias),
	VAEL_DIGEST_VALUE(formation_definition, minimum_encirclement_radius),
	VAEL_DIGEST_VALUE(formation_definition, encirclement_unit_separation),
	VAEL_DIGEST_VALUE(formation_definition, shallow_encirclement_arc_length),
	VAEL_DIGEST_VALUE(formation_definition, deep_encirclement_arc_length),
	VAEL_DIGEST_VALUE(formation_definition, vanguard_front_row_separation),
	VAEL_DIGEST_VALUE(formation_definition, vanguard_unit_separation),
	VAEL_DIGEST_VALUE(formation_definition, vanguard_row_separation),
	VAEL_DIGEST_VALUE(formation_definition, circle_unit_separation), VAEL_DIGEST_VALUE(formation_definition, unused)};
// Has to precede the globals' table, which uses formation_definition_digest_description for the
// player slots.
VAEL_DIGEST_DESCRIPTION(formation_definition, formation_definition);
// The names' string list index is marked local, unlike the other members; it only selects text to
// show, and no layout depends on it.
inline constexpr digest_member formation_globals_digest_members[] = {VAEL_DIGEST_VALUE(formation_global_data, allocated),
	VAEL_DIGEST_VALUE(formation_global_data, initialized),
	VAEL_DIGEST_RECORD(formation_global_data, definitions, formation_definition_digest_description),
	VAEL_DIGEST_LOCAL(formation_global_data, formation_names_string_list_index),
	VAEL_DIGEST_VALUE(formation_global_data, formation_identifier)};
VAEL_DIGEST_DESCRIPTION(formation_globals, formation_global_data);

void formations_add_to_digest(world_digest *digest)
{
	world_digest_add_record(digest, &formation_globals_digest_description, &formation_globals);
}
