// The action table and the parameter buffer: block and parameter resizes at
// the buffer's limits, copies from a parent, the finder's breadth-first
// order through links, the cached lookup across edits, and the getters.
#include "map_action_test_support.h"

#include <numeric>

#include "map_action_debug.h"

namespace {

constexpr uint32_t VALUE = make_tag("valu");

// The tests watch how blocks move and grow in one shared buffer, so the fixture can fill that
// buffer to a chosen byte before the step under test.
class map_action_buffer_test : public map_action_records_test
{
protected:
	// Actions whose blocks (of `size` bytes each, parameters left empty) fill
	// the buffer to `used` bytes.
	void fill_buffer_to(int32_t used)
	{
		while (get_map_action_parameter_buffer_size() < used)
		{
			const int16_t filler = new_map_action(NONE);
			ASSERT_NE(filler, NONE);
			// The blocks are 1200 bytes until the remainder fits in one. For 98072 bytes in an
			// empty buffer that is 81 blocks of 1200 and a last one of 872.
			const int32_t size = std::min<int32_t>(1200, used - get_map_action_parameter_buffer_size());
			ASSERT_TRUE(adjust_map_action_parameters_size(filler, size));
		}
		// This also catches a buffer that held more than `used` to begin with, since the loop can
		// add bytes but not take them away.
		ASSERT_EQ(get_map_action_parameter_buffer_size(), used);
	}

	static int32_t integer(int16_t action_index, uint32_t field_name, int32_t index = 0)
	{
		// An index or field that is not there leaves this value in place, so a failed lookup
		// cannot pass for a stored 0.
		int32_t value = -12345;
		get_indexed_long_integer_parameter(action_index, field_name, _parameter_integer, &value, index);
		return value;
	}
};

} // namespace

TEST_F(map_action_buffer_test, a_parameter_takes_its_header_and_padded_elements)
{
	const int16_t empty = make_action({integers(VALUE, {})});
	const int16_t five = make_action({characters(make_tag("name"), {1, 2, 3, 4, 5})});
	// An empty parameter is its 8-byte header alone. Five characters are padded to 8, which gives
	// 16 with the header and 24 bytes for both blocks.
	EXPECT_EQ(get_map_action(empty)->parameters_size, 8);
	EXPECT_EQ(get_map_action(five)->parameters_size, 16);
	EXPECT_EQ(get_parameter_size(_parameter_character, 5, true), 8);
	EXPECT_EQ(get_parameter_size(_parameter_character, 5, false), 5);
	EXPECT_EQ(get_map_action_parameter_buffer_size(), 24);
}

TEST_F(map_action_buffer_test, growing_the_first_block_moves_it_behind_the_others)
{
	// The blocks are 16, 32 and 12 bytes long. Growing the first to 28 closes its gap, so the
	// others move down by 16, and puts it at the end: 72 bytes in use, less 28, is offset 44.
	const int16_t first = make_action({integers(VALUE, {1, 2})});
	const int16_t second = make_action({integers(VALUE, {20}), integers(make_tag("more"), {21, 22, 23})});
	const int16_t third = make_action({integers(VALUE, {30})});
	const int32_t first_size = get_map_action(first)->parameters_size;
	const int32_t second_offset = get_map_action(second)->parameters_offset, third_offset = get_map_action(third)->parameters_offset;
	// The counter must rise with an edit of the buffer, so its value is kept to compare with after
	// the append.
	const uint32_t edits = map_action_globals->map_actions_state;

	map_action_parameter handle;
	ASSERT_TRUE(get_map_action_parameter(&handle, first, 0, VALUE, _parameter_integer));
	const int32_t appended[] = {3, 4, 5};
	// The append works through a handle taken before the block moved, and the old elements 1 and 2
	// must travel with it.
	ASSERT_TRUE(append_to_map_action_parameter(&handle, 3, appended));

	EXPECT_GT(map_action_globals->map_actions_state, edits);
	EXPECT_EQ(get_map_action(second)->parameters_offset, second_offset - first_size);
	EXPECT_EQ(get_map_action(third)->parameters_offset, third_offset - first_size);
	EXPECT_EQ(get_map_action(first)->parameters_offset, get_map_action_parameter_buffer_size() - get_map_action(first)->parameters_size);
	for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(integer(first, VALUE, i), i + 1);
	EXPECT_EQ(integer(second, VALUE), 20);
	EXPECT_EQ(integer(second, make_tag("more"), 2), 23);
	EXPECT_EQ(integer(third, VALUE), 30);
}

TEST_F(map_action_buffer_test, a_block_resize_fails_when_used_and_new_size_reach_the_buffer)
{
	struct resize_case
	{
		int32_t used_before; // with the resized action's block of 0 bytes at the end
		int32_t new_size;
		bool succeeds;
	};
	// The sum must stay below 98304, not reach it: 98072 + 231 = 98303 succeeds and one byte more
	// fails. The third row meets the same limit from another fill, 98100 + 204 = 98304.
	const resize_case cases[] = {
		{98072, 231, true}, // 98303
		{98072, 232, false}, // 98304
		{98100, 204, false},
		{1000, 1200, true},
	};
	for (const resize_case &c : cases)
	{
		SCOPED_TRACE(c.used_before + c.new_size);
		// Each row needs an empty buffer, because fill_buffer_to can only add to what is there.
		dispose_map_action_records_from_old_map();
		ASSERT_TRUE(initialize_map_action_records_for_new_map());
		set_map_action_debug_status(0); // the failure's line has no action: written while debugging
		fill_buffer_to(c.used_before);
		// The action is made after the fillers with a block of 0 bytes, so the used size is still
		// exactly `used_before`.
		const int16_t action = new_map_action(NONE);
		EXPECT_EQ(adjust_map_action_parameters_size(action, c.new_size), c.succeeds);
		EXPECT_EQ(get_map_action(action)->parameters_size, c.succeeds ? c.new_size : 0);
		// A refused resize changes neither the action's size nor the used part of the buffer.
		EXPECT_EQ(get_map_action_parameter_buffer_size(), c.used_before + (c.succeeds ? c.new_size : 0));
	}
	// The line comes from the second row, which went from 0 to 232 bytes.
	EXPECT_NE(log_text().find("adjust parameters #0==>#232 failed"), std::string::npos) << log_text();
}

TEST_F(map_action_buffer_test, a_shrink_refused_near_a_full_buffer_keeps_its_size)
{
	std::vector<int32_t> hundred(100);
	std::iota(hundred.begin(), hundred.end(), 0);
	const int16_t action = make_action({integers(VALUE, hundred), integers(make_tag("last"), {77})});
	const int32_t size = get_map_action(action)->parameters_size;
	// A hundred integers take 8 + 400 bytes and the single one 8 + 4.
	ASSERT_EQ(size, 408 + 12);
	fill_buffer_to(98000);

	// The shrunk block (380 bytes) and the used part come to 98380.
	EXPECT_FALSE(adjust_map_action_parameter_size(action, 0, 90));
	EXPECT_EQ(get_map_action(action)->parameters_size, size) << "dead bytes at the block's end";
	// The count is 90 although the call answered false: that answer means the block kept its size,
	// not that the parameter was left as it was.
	EXPECT_EQ(get_map_action_parameter_header(action, 0)->count, 90);
	EXPECT_EQ(integer(action, VALUE, 89), 89);
	// 'last' now begins 368 bytes into the block instead of 408, right behind the 90 integers that
	// remain.
	EXPECT_EQ(integer(action, make_tag("last")), 77) << "the next parameter closed up";
	EXPECT_NE(log_text().find("assert: success"), std::string::npos);

	// Appending after the dead bytes still finds the parameters' end.
	map_action_parameter handle;
	// The new header takes 8 of the 40 dead bytes (420 - 380), so the block keeps its size.
	// Growing it would be refused this close to the limit.
	ASSERT_TRUE(new_map_action_parameter(&handle, action, make_tag("tail"), _parameter_integer));
	EXPECT_EQ(get_map_action(action)->parameter_count, 3);
	EXPECT_EQ(get_map_action(action)->parameters_size, size);
}

TEST_F(map_action_buffer_test, deleting_the_only_parameter_empties_the_block)
{
	const int16_t action = make_action({integers(VALUE, {4, 5})});
	map_action_parameter handle;
	ASSERT_TRUE(get_map_action_parameter(&handle, action, 0, VALUE, _parameter_integer));
	ASSERT_TRUE(delete_map_action_parameter(&handle));
	EXPECT_EQ(get_map_action(action)->parameter_count, 0);
	// No empty header is left behind: the 16 bytes of the only parameter go, and the buffer is
	// back to 0.
	EXPECT_EQ(get_map_action(action)->parameters_size, 0);
	EXPECT_EQ(get_map_action_parameter_buffer_size(), 0);
}

TEST_F(map_action_buffer_test, a_child_copies_its_parent_but_for_the_identifier)
{
	const int16_t parent = make_action({integers(VALUE, {7}), characters(make_tag("name"), {'p', 0})}, make_tag("move"));
	map_action *record = get_map_action(parent);
	// These fields are set after the parent was made, so a copy taken from its tag and parameters
	// alone would not show them.
	record->flags = _map_action_initially_active_flag | _map_action_no_initial_delay_flag;
	record->deactivation_mode = _map_action_deactivates_never;
	// The two numbers are a lower bound and a span above it, and the child must repeat both.
	set_map_action_trigger_time(parent, 60, 30);

	const int16_t child = new_map_action(parent);
	ASSERT_NE(child, NONE);
	const map_action *copy = get_map_action(child);
	EXPECT_NE(copy->identifier, get_map_action(parent)->identifier);
	EXPECT_EQ(copy->tag, make_tag("move"));
	EXPECT_EQ(copy->flags, get_map_action(parent)->flags);
	EXPECT_EQ(copy->deactivation_mode, _map_action_deactivates_never);
	EXPECT_EQ(copy->trigger_time_lower_bound, 60);
	EXPECT_EQ(copy->trigger_time_delta, 30);
	EXPECT_EQ(integer(child, VALUE), 7);
	EXPECT_STREQ(get_map_action_name(child), "p");

	// The edit shows that the child has parameters of its own: it reads 8 afterwards while the
	// parent still reads 7.
	ASSERT_TRUE(set_unique_map_action_parameter(child, VALUE, _parameter_integer, 1, std::vector<int32_t>{8}.data()));
	EXPECT_EQ(integer(child, VALUE), 8);
	EXPECT_EQ(integer(parent, VALUE), 7);
}

TEST_F(map_action_buffer_test, unique_parameters_and_type_changes)
{
	// Three parameters are named 'valu', but one holds identifiers. Name and type together decide
	// which ones a unique set replaces.
	const int16_t action = make_action({integers(VALUE, {1}), integers(make_tag("keep"), {2}), integers(VALUE, {3}),
		identifiers(VALUE, {9})});
	ASSERT_TRUE(set_unique_map_action_parameter(action, VALUE, _parameter_integer, 2, std::vector<int32_t>{5, 6}.data()));
	EXPECT_EQ(get_map_action(action)->parameter_count, 3) << "both integer 'valu' went, the identifier one stays";
	// The helper gives one number for each integer parameter, here the first of {5, 6}. The 2
	// comes before it because the new parameter goes behind 'keep'.
	EXPECT_EQ(found_integers(action), (std::vector<int32_t>{2, 5}));

	map_action_parameter handle;
	ASSERT_TRUE(get_map_action_parameter(&handle, action, 0, make_tag("keep"), _parameter_integer));
	// The old elements are dropped, not converted, and the handle itself is brought up to date, as
	// the next two checks show.
	ASSERT_TRUE(set_map_action_parameter_type(&handle, _parameter_fixed));
	EXPECT_EQ(handle.count, 0) << "a new type empties the parameter";
	EXPECT_EQ(handle.type, _parameter_fixed);
	ASSERT_TRUE(set_map_action_parameter_field_name(&handle, make_tag("kept")));
	// The retyped parameter has no elements, so it can be found only with the empty-arrays flag.
	EXPECT_TRUE(get_map_action_parameter(nullptr, action, _return_empty_arrays_flag, make_tag("kept"), _parameter_fixed));

	// The name is read within its count even without its zero.
	ASSERT_TRUE(set_unique_map_action_parameter(action, make_tag("name"), _parameter_character, 3, "abc"));
	EXPECT_STREQ(get_map_action_name(action), "abc");
	EXPECT_STREQ(get_map_action_name(make_action({})), "<unnamed action>");
}

TEST_F(map_action_buffer_test, the_finder_is_breadth_first_through_links)
{
	const int16_t second = make_action({integers(VALUE, {3})});
	const int16_t first = make_action({identifiers(_field_name_link, {get_map_action_identifier(second)}), integers(VALUE, {2})});
	// The queue runs own, first, second, and then second again from the first's link. That gives
	// 1, 2, 3, 3, with the action's own value ahead of linked ones.
	const int16_t own = make_action({integers(VALUE, {1}),
		identifiers(_field_name_link, {get_map_action_identifier(first), get_map_action_identifier(second)})});

	// The second is queued twice: it was not yet scanned when the first's link was met.
	EXPECT_EQ(found_integers(own), (std::vector<int32_t>{1, 2, 3, 3}));
	EXPECT_EQ(found_integers(own, _dont_resolve_links_flag), (std::vector<int32_t>{1}));
	map_action_parameter link;
	// With links left unresolved, the link parameter can itself be looked up like any other.
	EXPECT_TRUE(get_map_action_parameter(&link, own, _dont_resolve_links_flag, _field_name_link, _parameter_action_identifier));
	EXPECT_EQ(link.count, 2);

	// A cycle back to a scanned action is not followed again; a self link queues itself once more.
	const int16_t looped = make_action({integers(VALUE, {5})});
	const int16_t self = get_map_action_identifier(looped);
	map_action_parameter handle;
	// The link is added afterwards because the action's identifier does not exist until the action
	// has been made.
	ASSERT_TRUE(new_map_action_parameter(&handle, looped, _field_name_link, _parameter_action_identifier));
	ASSERT_TRUE(set_map_action_parameter(&handle, 1, &self));
	EXPECT_EQ(found_integers(looped), (std::vector<int32_t>{5, 5}));
}

TEST_F(map_action_buffer_test, links_past_the_stack_are_dropped)
{
	std::vector<int16_t> linked;
	for (int32_t n = 0; n < 70; ++n) linked.push_back(get_map_action_identifier(make_action({integers(VALUE, {100 + n})})));
	const int16_t own = make_action({integers(VALUE, {1})});
	map_action_parameter handle;
	ASSERT_TRUE(new_map_action_parameter(&handle, own, _field_name_link, _parameter_action_identifier));
	// The queue holds 64 entries and the action itself takes the first, so links 0 to 62 are
	// followed and 63 to 69 are left out without an error. The last value found is therefore 162.
	ASSERT_TRUE(set_map_action_parameter(&handle, 70, linked.data()));
	const std::vector<int32_t> found = found_integers(own);
	ASSERT_EQ(found.size(), 64u) << "the action itself and 63 links";
	EXPECT_EQ(found.back(), 100 + 62);
}

TEST_F(map_action_buffer_test, empty_parameters_are_found_only_when_asked_for)
{
	// The second parameter is a flag, which never has elements, so it falls under the same rule as
	// the emptied integer list.
	const int16_t action = make_action({integers(VALUE, {}), {_field_name_debug, _parameter_flag, {}, 0}});
	EXPECT_FALSE(get_map_action_parameter(nullptr, action, 0, VALUE, _parameter_integer));
	EXPECT_TRUE(get_map_action_parameter(nullptr, action, _return_empty_arrays_flag, VALUE, _parameter_integer));
	EXPECT_TRUE(get_map_action_parameter(nullptr, action, _return_empty_arrays_flag, _field_name_debug, _parameter_flag));
	// A flag that is there still goes unfound without _return_empty_arrays_flag, so code that
	// tests for a flag must pass it.
	EXPECT_FALSE(get_map_action_parameter(nullptr, action, 0, _field_name_debug, _parameter_flag));
}

TEST_F(map_action_buffer_test, the_cache_gives_way_past_64_parameters_and_after_an_edit)
{
	std::vector<parameter_source> many;
	// The last two letters count in base 26: 66 is 2 * 26 + 14, so position 66 is named 'paco',
	// and position 2 is 'paac'.
	for (int32_t n = 0; n < 70; ++n) many.push_back(integers(make_tag('p', 'a', char('a' + n / 26), char('a' + n % 26)), {n}));
	const int16_t action = make_action(many);
	// Position 66 lies past the 64 cached handles: the uncached search finds it.
	EXPECT_EQ(integer(action, make_tag('p', 'a', 'c', 'o')), 66);
	EXPECT_EQ(integer(action, make_tag('p', 'a', 'a', 'c')), 2);

	// Within one tick, an edit of the buffer rebuilds the cache.
	const int16_t other = make_action({integers(VALUE, {1})});
	// This read comes before the edit so that a cached handle exists which the edit could leave
	// stale.
	EXPECT_EQ(integer(other, VALUE), 1);
	ASSERT_TRUE(set_unique_map_action_parameter(other, VALUE, _parameter_integer, 1, std::vector<int32_t>{2}.data()));
	EXPECT_EQ(integer(other, VALUE), 2);
	map_action_parameter handle;
	ASSERT_TRUE(get_map_action_parameter(&handle, other, 0, VALUE, _parameter_integer));
	// The parameter grows from one element to three. Index 2 lies past the old count, so reading
	// the 6 needs the new one.
	ASSERT_TRUE(set_map_action_parameter(&handle, 3, std::vector<int32_t>{4, 5, 6}.data()));
	EXPECT_EQ(integer(other, VALUE, 2), 6);
}

TEST_F(map_action_buffer_test, getters_answer_only_within_their_parameter)
{
	const int16_t action = make_action({integers(VALUE, {10, 11}), characters(make_tag("#glo"), std::vector<uint8_t>(8, 3))});
	int32_t value = -1;
	EXPECT_EQ(get_indexed_long_integer_parameter(action, VALUE, _parameter_integer, &value, 1), 1);
	EXPECT_EQ(value, 11);
	value = -1;
	// With two elements, index 2 is the first one past the end: the getter answers 0 and does not
	// touch the output.
	EXPECT_EQ(get_indexed_long_integer_parameter(action, VALUE, _parameter_integer, &value, 2), 0);
	EXPECT_EQ(value, -1) << "untouched";
	int16_t short_value;
	// The short getter wants a type with 2-byte elements. An integer has 4, so it answers 0 and
	// logs the failed assertion instead of cutting the value short.
	EXPECT_EQ(get_indexed_short_integer_parameter(action, VALUE, _parameter_integer, &short_value, 0), 0);
	EXPECT_NE(log_text().find("get_parameter_definition(type)->size==2"), std::string::npos);

	uint8_t state[9] = {};
	// The size must match exactly: a buffer larger than the 8 stored bytes is refused as well as a
	// smaller one.
	EXPECT_EQ(get_map_action_structure(action, make_tag("#glo"), 9, state), 0);
	EXPECT_EQ(get_map_action_structure(action, make_tag("#glo"), 7, state), 0);
	EXPECT_EQ(get_map_action_structure(action, make_tag("#glo"), 8, state), 1);
	EXPECT_EQ(state[7], 3);

	int32_t combined[4] = {};
	const int16_t linking = make_action({integers(VALUE, {1}), identifiers(_field_name_link, {get_map_action_identifier(action)})});
	// The values run on across the link: the action's own 1, then 10 and 11 from the linked one.
	// With room for two, the next call but one stops at 2.
	EXPECT_EQ(get_combined_map_action_parameter(linking, VALUE, _parameter_integer, combined, 4), 3);
	EXPECT_EQ(combined[2], 11);
	EXPECT_EQ(get_combined_map_action_parameter(linking, VALUE, _parameter_integer, combined, 2), 2);
	// NONE is no parameter type and does not act as a wildcard, so nothing is collected.
	EXPECT_EQ(get_combined_map_action_parameter(linking, VALUE, NONE, combined, 4), 0);
}

TEST_F(map_action_buffer_test, identifier_lists_call_at_most_30_times)
{
	// The list is static because a lambda handed over as a plain function cannot capture a local;
	// it is cleared in case the test runs more than once.
	static std::vector<int16_t> called;
	called.clear();
	std::vector<int16_t> list;
	const int16_t known = make_action({});
	// Entry 1 is the one identifier that exists. The others, 5000 and up, belong to no action.
	for (int32_t n = 0; n < 40; ++n) list.push_back(n == 1 ? get_map_action_identifier(known) : int16_t(5000 + n));
	call_function_with_action_identifiers([](int16_t index) { called.push_back(index); }, list.data(), 40);
	ASSERT_EQ(called.size(), 30u);
	// An unknown identifier is not skipped: the function is called with NONE, which counts towards
	// the 30, so a callback must be ready for it.
	EXPECT_EQ(called[0], NONE);
	EXPECT_EQ(called[1], known);

	const int16_t unknown[] = {4000, 4001};
	// With true, all the known actions must have succeeded, and unknown ones are passed over, so a
	// list without known actions holds. With false, at least one must have succeeded, which the
	// same list cannot meet.
	EXPECT_TRUE(test_actions_for_success(unknown, 2, true));
	EXPECT_FALSE(test_actions_for_success(unknown, 2, false));
	const int16_t mixed[] = {4000, get_map_action_identifier(known)};
	EXPECT_FALSE(test_actions_for_success(mixed, 2, true));
	// With its flag set, the one known action satisfies both questions, and the unknown 4000
	// beside it does no harm.
	get_map_action(known)->flags |= _map_action_succeeded_flag;
	EXPECT_TRUE(test_actions_for_success(mixed, 2, true));
	EXPECT_TRUE(test_actions_for_success(mixed, 2, false));
}
