// The logic handlers on actions written in memory: math (the Part's cases
// and the extremes), action lists with their draws, the munger's operands,
// and the lock's count names on either side of 1601.
#include "map_action_test_support.h"

#include "map_action_debug.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"
#include "new_game.h"
#include "world_math.h"

namespace {

// The array reference takes four letters and the closing zero, so a field name of another length
// does not compile.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

// Tests here change two globals, the game version and the random trace, so the fixture puts both
// back after each test. Its helpers build the parameters the handlers read and fetch what they
// wrote.
class logic_handlers_test : public map_action_records_test
{
protected:
	void TearDown() override
	{
		// The lock test ends with the version at 1600; a test that runs after it in the same
		// process must start from 1800 again.
		game_play_version = 1800;
		// Without this, count_draw would stay installed and go on counting the draws of later
		// tests.
		set_random_trace(nullptr);
		map_action_records_test::TearDown();
	}

	// A flag has no elements: that the parameter is there is its whole value, so the data is empty
	// and the count 0.
	static parameter_source flag(uint32_t name) { return {name, _parameter_flag, {}, 0}; }
	// The value is the raw 16.16 number: 32768 is 0.5 and 0x18000 is 1.5. It is built as an
	// integer parameter and then retyped.
	static parameter_source fixed_value(uint32_t name, int32_t value)
	{
		parameter_source source = integers(name, {value});
		source.type = _parameter_fixed;
		return source;
	}
	static int32_t own_value(int16_t action, uint32_t name, int16_t type)
	{
		// The starting value shows through when the action has no such parameter, because the
		// getter then leaves its output alone. The divide-by-zero case expects -12345 for this
		// reason.
		int32_t value = -12345;
		get_indexed_long_integer_parameter(action, name, type, &value, 0);
		return value;
	}
};

} // namespace

TEST_F(logic_handlers_test, math_computes_in_32_32_and_types_its_results)
{
	// 'resu' keeps the whole part and 'refx' the middle 32 bits of the 32.32 number: 7 * 0.5 = 3.5
	// gives 3 and 0x38000. The extreme product is 2^62 - 2^32 + 1, whose whole part wraps to 1. In
	// the operator case '-___' stands first in the list, yet 2 + 3 = 5 is expected: the handler's
	// own order decides, not that of the parameters. In the comparison 2 <= 3 gives 1, which
	// 'onot' turns to 0.
	const struct
	{
		const char *what;
		std::vector<parameter_source> parameters;
		int32_t resu; // integer part
		int32_t refx; // 16.16
		int32_t result;
	} cases[] = {
		{"7 div 2", {integers(field("lint"), {7}), integers(field("rint"), {2}), flag(field("div_"))}, 3, 196608, 2},
		{"7 % 2", {integers(field("lint"), {7}), integers(field("rint"), {2}), flag(field("%___"))}, 1, 65536, 2},
		{"7 * 0.5", {integers(field("lint"), {7}), fixed_value(field("rfix"), 32768), flag(field("*___"))}, 3, 0x38000, 2},
		{"not 0, negated", {integers(field("lint"), {0}), flag(field("lnot")), flag(field("lneg"))}, -1, -65536, 2},
		{"INT32_MIN % -1", {integers(field("lint"), {INT32_MIN}), integers(field("rint"), {-1}), flag(field("%___"))}, 0, 0, 0},
		{"-2^31 negated", {integers(field("lint"), {INT32_MIN}), flag(field("lneg"))}, INT32_MIN, 0, 2}, // 2^31 wraps the integer part
		{"divide by zero", {integers(field("lint"), {5}), integers(field("rint"), {0}), flag(field("div_"))}, -12345, -12345, 0},
		{"extreme product", {integers(field("lint"), {INT32_MAX}), integers(field("rint"), {INT32_MAX}), flag(field("*___"))}, 1, 65536, 2},
		{"the first operator wins", {integers(field("lint"), {2}), integers(field("rint"), {3}), flag(field("-___")), flag(field("+___"))}, 5, 5 << 16, 2},
		{"comparison", {integers(field("lint"), {2}), integers(field("rint"), {3}), flag(field("<=__")), flag(field("onot"))}, 0, 0, 0},
	};
	for (const auto &c : cases)
	{
		// A new action for each row starts without 'resu' and 'refx', so what is read back was
		// written by this row's call.
		const int16_t action = make_action(c.parameters, field("math"));
		// The answer is 2 for a result other than zero and 0 for zero. A division by zero also
		// answers 0, but writes neither field.
		EXPECT_EQ(math_action_proc(action), c.result) << c.what;
		EXPECT_EQ(own_value(action, field("resu"), _parameter_integer), c.resu) << c.what;
		EXPECT_EQ(own_value(action, field("refx"), _parameter_fixed), c.refx) << c.what;
	}
}

TEST_F(logic_handlers_test, math_reads_and_writes_other_actions_by_their_types)
{
	// The operands differ in type, 1.5 as fixed and 4 as integer, so the sum comes out right only
	// if each is read by the type its own action stores.
	const int16_t source = make_action({fixed_value(field("valu"), 0x18000), integers(field("coun"), {4})});
	const int16_t destination = make_action({integers(field("tota"), {0})});
	const int16_t identifier = get_map_action_identifier(source);
	// The three field-name parameters are made empty here and filled in the loop below. The 'resu'
	// is there beforehand as fixed, which decides how the handler stores the sum.
	const int16_t math = make_action({identifiers(field("lact"), {identifier}), {field("lfld"), _parameter_field_name, {}, 0},
		identifiers(field("ract"), {identifier}), {field("rfld"), _parameter_field_name, {}, 0}, flag(field("+___")),
		identifiers(field("dact"), {get_map_action_identifier(destination)}), {field("dfld"), _parameter_field_name, {}, 0},
		fixed_value(field("resu"), 0)}, field("math"));
	const uint32_t left = field("valu"), right = field("coun"), total = field("tota");
	for (const auto &[name, value] : {std::pair{field("lfld"), left}, std::pair{field("rfld"), right}, std::pair{field("dfld"), total}})
	{
		map_action_parameter handle;
		// The empty-arrays flag is needed: the parameters have no elements yet, and the finder
		// passes over empty ones without it.
		ASSERT_TRUE(get_map_action_parameter(&handle, math, _return_empty_arrays_flag, name, _parameter_field_name));
		ASSERT_TRUE(set_map_action_parameter(&handle, 1, &value));
	}
	EXPECT_EQ(math_action_proc(math), 2);
	EXPECT_EQ(own_value(math, field("resu"), _parameter_fixed), 0x58000) << "1.5 + 4, kept fixed as the 'resu' there was";
	EXPECT_EQ(own_value(destination, total, _parameter_integer), 5) << "an integer where the destination held one";
}

namespace {

int32_t draws = 0;
// The trace is called once for a draw; its arguments do not matter here, the count does.
void count_draw(const char *, int, uint16_t) { ++draws; }

} // namespace

TEST_F(logic_handlers_test, action_lists_switch_by_chance_and_once_only)
{
	std::vector<int16_t> targets;
	for (int n = 0; n < 3; ++n) targets.push_back(make_action({}));
	std::vector<int16_t> ids;
	for (int16_t target : targets) ids.push_back(get_map_action_identifier(target));
	// 'only': the first has been activated once and activates only once: the second is taken.
	get_map_action(targets[0])->flags |= _map_action_activates_only_once_flag | _map_action_has_been_activated_flag;
	const int16_t only = make_action({identifiers(field("acti"), ids), flag(field("only"))}, field("acli"));
	EXPECT_EQ(action_list_action_proc(only), 2);
	EXPECT_FALSE(get_map_action(targets[0])->flags & _map_action_is_active_flag);
	EXPECT_TRUE(get_map_action(targets[1])->flags & _map_action_is_active_flag);
	EXPECT_FALSE(get_map_action(targets[2])->flags & _map_action_is_active_flag);

	// A chance list of two for three entries is ignored: all three, no draw for chances.
	get_map_action(targets[0])->flags = 0;
	// The first target's flags were just cleared and the second is switched off here, so all three
	// are inactive and free to be activated again.
	deactivate_map_action(targets[1]);
	// Both chances are 0 on purpose: if the short list were applied, the first two targets would
	// stay inactive.
	parameter_source chances = integers(field("acch"), {0, 0});
	chances.type = _parameter_fixed;
	const int16_t all = make_action({identifiers(field("acti"), ids), chances}, field("acli"));
	draws = 0;
	set_random_trace(count_draw);
	EXPECT_EQ(action_list_action_proc(all), 2);
	for (int16_t target : targets) EXPECT_TRUE(get_map_action(target)->flags & _map_action_is_active_flag);
	EXPECT_EQ(draws, 0) << "the timers' delays are 0: no draw";

	// A usable chance list draws once an entry; 1.0 always passes, 0 never.
	for (int16_t target : targets) deactivate_map_action(target);
	parameter_source three = integers(field("acch"), {65536, 0, 65536});
	three.type = _parameter_fixed;
	const int16_t by_chance = make_action({identifiers(field("acti"), ids), three}, field("acli"));
	draws = 0;
	EXPECT_EQ(action_list_action_proc(by_chance), 2);
	// An entry costs a draw even when its chance of 1.0 or 0 settles the outcome, so the number of
	// draws does not depend on the chances.
	EXPECT_EQ(draws, 3);
	EXPECT_TRUE(get_map_action(targets[0])->flags & _map_action_is_active_flag);
	EXPECT_FALSE(get_map_action(targets[1])->flags & _map_action_is_active_flag);
	EXPECT_TRUE(get_map_action(targets[2])->flags & _map_action_is_active_flag);

	// 33 entries: 32 gathered, the first 30 activated.
	std::vector<int16_t> many;
	for (int n = 0; n < 33; ++n) many.push_back(get_map_action_identifier(make_action({})));
	const int16_t crowd = make_action({identifiers(field("acti"), many)}, field("acli"));
	EXPECT_EQ(action_list_action_proc(crowd), 2);
	int32_t active = 0;
	// The list holds identifiers, not table indices, so each action is looked up by its
	// identifier.
	for (int16_t identifier : many) active += (get_map_action_by_identifier(identifier)->flags & _map_action_is_active_flag) != 0;
	EXPECT_EQ(active, 30);
}

TEST_F(logic_handlers_test, the_munger_gives_each_target_the_next_operand)
{
	const int16_t first = make_action({integers(field("valu"), {1})}), second = make_action({});
	// 'new1' goes to the first pin and 'new2' to the second. A parameter is handed over as one
	// operand, so the 11 does not pass on to the second target.
	const int16_t munger = make_action({identifiers(field("pins"), {get_map_action_identifier(first), get_map_action_identifier(second)}),
		integers(field("new1"), {10, 11}), integers(field("new2"), {20}),
		identifiers(field("aact"), {get_map_action_identifier(second)})}, field("mung"));
	EXPECT_EQ(munger_action_proc(munger), 0);
	EXPECT_EQ(own_value(first, field("new1"), _parameter_integer), 10);
	EXPECT_FALSE(get_map_action_parameter(nullptr, first, 0, field("new2"), _parameter_integer));
	EXPECT_EQ(own_value(second, field("new2"), _parameter_integer), 20);
	EXPECT_TRUE(get_map_action(second)->flags & _map_action_is_active_flag) << "the operands were consumed: 'aact' is an order";

	// 'prep' replaces, 'papp' appends, 'pdel' deletes.
	const int16_t target = make_action({integers(field("valu"), {1}), integers(field("valu"), {2})});
	const int16_t id = get_map_action_identifier(target);
	// Both old 'valu' parameters, 1 and 2, give way to the single new one.
	munger_action_proc(make_action({identifiers(field("prep"), {id}), integers(field("valu"), {7})}, field("mung")));
	EXPECT_EQ(get_map_action(target)->parameter_count, 1);
	EXPECT_EQ(own_value(target, field("valu"), _parameter_integer), 7);
	// The target's 'valu' now reads 7, 8, 9, so three values are expected and the last is 9.
	munger_action_proc(make_action({identifiers(field("papp"), {id}), integers(field("valu"), {8, 9})}, field("mung")));
	int32_t values[4] = {};
	EXPECT_EQ(get_combined_map_action_parameter(target, field("valu"), _parameter_integer, values, 4), 3);
	EXPECT_EQ(values[2], 9);
	// The operand is empty: its name and type pick what to delete, and the target's elements need
	// not match.
	munger_action_proc(make_action({identifiers(field("pdel"), {id}), integers(field("valu"), {})}, field("mung")));
	EXPECT_EQ(get_map_action(target)->parameter_count, 0);
}

TEST_F(logic_handlers_test, a_lock_names_its_count_by_version)
{
	set_map_action_debug_status(0);
	for (int16_t version : {int16_t(1601), int16_t(1600)})
	{
		game_play_version = version;
		// The two 'miss' keys count as succeeded and the one with NONE_TAG does not, though none
		// of them has been run. It stands between them in 'keys', so the count must go on past a
		// failed key to reach 2.
		const int16_t yes1 = make_action({}, field("miss")), yes2 = make_action({}, field("miss")), no = make_action({}, NONE_TAG);
		const int16_t two = make_action({characters(field("name"), {'t', 'w', 'o', 0})}, NONE_TAG);
		// From 1601 the digit is the last character, after three underscores; before that it comes
		// first and is followed by three 0xff bytes.
		const uint32_t count_field = version >= 1601 ? field("___2") : make_tag('2', char(0xff), char(0xff), char(0xff));
		const int16_t lock = make_action({characters(field("name"), {'l', 'o', 'c', 'k', 0}), identifiers(field("keys"), {get_map_action_identifier(yes1), get_map_action_identifier(no),
			get_map_action_identifier(yes2)}), identifiers(count_field, {get_map_action_identifier(two)})}, field("lock"));
		EXPECT_EQ(lock_action_proc(lock), 0);
		// The count before the first run is -1, so a change is reported and the action listed for
		// count 2 is triggered.
		EXPECT_NE(log_text().find("key count changed from -1 to 2, triggered 'two'"), std::string::npos) << version;
		uint8_t state[74];
		EXPECT_TRUE(get_map_action_structure(lock, field("#sta"), 74, state)) << version;
		// The state is a row of big-endian 16-bit words, and the count is word 35, at byte 70 of
		// 74.
		EXPECT_EQ(load_be16(state + 2 * 35), 2) << "current_lock_count";
		// A damaged state starts afresh.
		state[0] = 0, state[1] = 99;
		// The size stays 74 and only the first word differs, now 99, so it is the content that the
		// handler must find damaged.
		set_unique_map_action_parameter(lock, field("#sta"), _parameter_character, 74, state);
		EXPECT_EQ(lock_action_proc(lock), 0);
		EXPECT_NE(log_text().find("the lock's state is damaged"), std::string::npos);
	}
}
