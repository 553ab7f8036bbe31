/*
 * Tests the tables that load tag records by kind, from registration through loading,
 * postprocessing, deletion and map changes to the preload list. A small test kind with its own
 * procedures is registered for each fixture test, and those procedures count their calls and take
 * their orders from the shared variable state. Tests open a set of tags, request them by subgroup,
 * and then compare the returned index, the flags, the pending error and the log. A kind must be
 * registered and then opened for a map before tags can be requested from it. The preloading tests
 * add the mesh and preload kinds and check both the reading and the writing of the list.
 */
#include <gtest/gtest.h>

#include <set>

#include "definitions.h"
#include "definitions_test_support.h"
#include "string_lists.h"

namespace
{

constexpr tag TEST_GROUP = make_tag("obje");

// The record of the test kind: 8 bytes, big-endian on disk.
struct test_record
{
	// Doubled by test_convert, so a converted record can be told from one loaded as stored.
	uint32_t value;
	int16_t first;
	// Overwritten with 99 by test_postprocess, whatever the tag held, which shows whether
	// postprocessing ran.
	int16_t second;
};
static_assert(sizeof(test_record) == 8);

// One repeat of 4 + 2 + 2 bytes must equal the record size.
constexpr byte_swap_code test_record_byte_swapping_data[] = {_begin_bs_array, 1, _4byte, _2byte, _2byte, _end_bs_array};
static_assert(byte_swap_description_size(test_record_byte_swapping_data) == sizeof(test_record));

struct test_side
{
	// Goes up by one for each postprocess of the record in this slot. A value above 1 in a newly
	// loaded record would mean that the side record was not cleared.
	int32_t postprocess_count;
	void *pointer;
};

// What the test kind's procedures do, set by each test.
struct test_procedures_state
{
	int postprocess_calls = 0;
	int convert_calls = 0;
	int fetch_calls = 0;
	// Setting this to false makes the procedure refuse the record after it has done its other
	// work.
	bool postprocess_result = true;
	const char *refusal_reason = nullptr; // said by a refusing postprocess
	// 'self': asks for itself; other tags: asks for the tag in `first` as text.
	std::vector<int16_t> inner_results;
	std::vector<std::pair<tag, tag>> references; // record tag -> tag it asks for
} state;

// Runs inside try_definition_tag_to_index. It leaves its traces in state, the side record and the
// record itself, then requests the tags that state.references lists for this record, which can
// nest further calls of this same procedure.
bool test_postprocess(definition_globals *definitions, int16_t index, int32_t tag_index, void *definition)
{
	EXPECT_NE(tag_index, NONE);
	++state.postprocess_calls;
	test_side *side = static_cast<test_side *>(get_definition_side_record(definitions, index));
	// A kind may have no side records, so the pointer is tested before use.
	if (side) ++side->postprocess_count;
	static_cast<test_record *>(definition)->second = 99;
	for (const auto &reference : state.references)
	{
		if (reference.first == get_definition_subgroup(definitions, index))
		{
			// The result is appended only after the nested request returns, so the results of
			// deeper requests come before those of the requests that caused them.
			state.inner_results.push_back(try_definition_tag_to_index(definitions, reference.second, true));
		}
	}
	// With a reason, the refusal goes through refuse_definition so that the text reaches the log.
	// Without one, a plain false tests the default wording.
	if (!state.postprocess_result && state.refusal_reason) return refuse_definition("%s", state.refusal_reason);
	return state.postprocess_result;
}

// Version 2 converts (the value doubles), version 1 is refused.
bool test_convert(definition_globals *, int32_t, int16_t old_version, const void *old_definition, void *definition)
{
	++state.convert_calls;
	if (old_version != 2) return false;
	// The old record has already been swapped to machine order here, so its fields can be read
	// directly.
	const test_record *old_record = static_cast<const test_record *>(old_definition);
	static_cast<test_record *>(definition)->value = old_record->value * 2;
	return true;
}

// Fetching has its own counter, so that a test can tell reading ahead from postprocessing.
bool test_fetch(definition_globals *, int16_t, int32_t, void *)
{
	++state.fetch_calls;
	return true;
}

definition_globals test_kind;

// Prepares a kind for initialize_definitions. It can be called again on the same kind, as SetUp
// does with test_kind before every test.
void make_test_kind(definition_globals *kind, int16_t maximum_count)
{
	// A kind that is already initialized with this capacity keeps its contents. Clearing the
	// struct would lose the pointers to the tables that registration allocated.
	const bool initialized = kind->initialized && kind->maximum_count == maximum_count;
	if (!initialized)
	{
		*kind = {};
		strlcpy(kind->name, "test", sizeof(kind->name));
		kind->group = TEST_GROUP;
		// The versions in open_test_tags are chosen around this 3: equal loads, 2 converts, 1 is
		// too old and 4 is too new.
		kind->current_version = 3;
		kind->maximum_count = maximum_count;
		kind->size = sizeof(test_record);
		kind->byte_swapping_data = test_record_byte_swapping_data;
		kind->code = DEFINITION_GLOBALS_VERSION_CODE;
		// Must be set before registration, because the side records are allocated with this size.
		kind->side_record_size = sizeof(test_side);
	}
	// Set on every call, outside the branch above, so a kind that was kept still has the test
	// procedures.
	kind->postprocess = test_postprocess;
	kind->convert = test_convert;
	kind->fetch = test_fetch;
}

// Builds a record as it lies in a tag file. For example, (7, 1, 2) gives 00 00 00 07 00 01 00 02.
std::string record_bytes(uint32_t value, int16_t first, int16_t second)
{
	char bytes[8];
	store_be32(bytes, value);
	store_be16(bytes + 4, uint16_t(first));
	store_be16(bytes + 6, uint16_t(second));
	return std::string(bytes, 8);
}

class definitions_test : public tag_system_test
{
protected:
	// The base class goes first because it sets up the tag system. State is reset before the kind
	// is registered, and preinitialize_definitions starts an empty registry, so test_kind gets
	// index 0.
	void SetUp() override
	{
		tag_system_test::SetUp();
		state = test_procedures_state();
		preinitialize_definitions();
		definitions_set_hooks(nullptr);
		// A capacity of 4 is small enough for a test to fill the table with the tags from
		// open_test_tags.
		make_test_kind(&test_kind, 4);
		initialize_definitions(&test_kind);
	}

	void TearDown() override
	{
		// Records are dropped while the tag system still exists, so teardown runs in the reverse
		// order of SetUp.
		dispose_all_definitions_from_old_map();
		definitions_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	// Opens ten tags of the test group. The number after each name is the tag's version. 'shor'
	// holds 5 bytes where a record needs 8, and 'aaaa' to 'eeee' hold the values 1 to 5.
	void open_test_tags()
	{
		open_tags({
			{TEST_GROUP, make_tag("curr"), "current", 3, record_bytes(7, 1, 2)},
			{TEST_GROUP, make_tag("oldr"), "older", 2, record_bytes(21, 0, 0)},
			{TEST_GROUP, make_tag("olds"), "oldest", 1, record_bytes(5, 0, 0)},
			{TEST_GROUP, make_tag("newr"), "newer", 4, record_bytes(5, 0, 0)},
			{TEST_GROUP, make_tag("shor"), "short", 3, std::string(5, 'x')},
			{TEST_GROUP, make_tag("aaaa"), "a", 3, record_bytes(1, 0, 0)},
			{TEST_GROUP, make_tag("bbbb"), "b", 3, record_bytes(2, 0, 0)},
			{TEST_GROUP, make_tag("cccc"), "c", 3, record_bytes(3, 0, 0)},
			{TEST_GROUP, make_tag("dddd"), "d", 3, record_bytes(4, 0, 0)},
			{TEST_GROUP, make_tag("eeee"), "e", 3, record_bytes(5, 0, 0)},
		});
		// Moves the kind from no map to an empty table. Without this step requests would give
		// NONE.
		initialize_definitions_for_new_map(&test_kind);
	}

	// Returns null for an index without a record, so a test must know that the index is good
	// before it reads through the result.
	const test_record *record(int16_t index)
	{
		return static_cast<const test_record *>(try_and_get_definition(&test_kind, index));
	}
};

// ---------------------------------------------------------------- the kind table

TEST(definition_kinds, every_row_agrees_with_its_tag_group)
{
	// Collects the groups seen so far. A group that appears twice fails to insert, since a tag
	// group must lead to one kind only.
	std::set<tag> groups;
	for (int16_t kind = 0; kind < NUMBER_OF_DEFINITION_KINDS; ++kind)
	{
		const definition_kind_row *row = get_definition_kind_row(kind);
		ASSERT_NE(row, nullptr);
		SCOPED_TRACE(row->name);
		EXPECT_EQ(row->kind, kind);
		EXPECT_LE(strlen(row->name), size_t(DEFINITION_NAME_LENGTH));
		EXPECT_TRUE(groups.insert(row->group).second) << "two kinds of one group";
		ASSERT_NE(tag_group_get_index(row->group), -1);
		EXPECT_EQ(row->version, tag_group_get_group_version(row->group));
		EXPECT_GT(row->maximum_count, 0);
		// Record sizes are whole 32-bit words.
		EXPECT_EQ(row->size % 4, 0);

		definition_globals *definitions = get_definition_kind(kind);
		ASSERT_NE(definitions, nullptr);
		EXPECT_STREQ(definitions->name, row->name);
		EXPECT_EQ(definitions->group, row->group);
		EXPECT_EQ(definitions->size, row->size);
		EXPECT_EQ(definitions->code, DEFINITION_GLOBALS_VERSION_CODE);
		// Checked only for kinds that have a description. Where there is one, it must cover the
		// record exactly, or part of it would stay in disk order.
		if (definitions->byte_swapping_data)
		{
			EXPECT_EQ(byte_swap_description_size(definitions->byte_swapping_data), definitions->size);
		}
	}
	// Adding or removing a kind means changing this number.
	EXPECT_EQ(groups.size(), size_t(33));
	// One past the last kind and NONE are both outside the table and give null.
	EXPECT_EQ(get_definition_kind(NUMBER_OF_DEFINITION_KINDS), nullptr);
	EXPECT_EQ(get_definition_kind(NONE), nullptr);
	const definition_kind_row *mesh = get_definition_kind_row(_definition_kind_mesh);
	EXPECT_EQ(mesh->version, 11);
	EXPECT_EQ(mesh->size, 1024);
	// Compares the whole set of flags, so an extra flag fails as well as a missing one.
	EXPECT_EQ(mesh->procedures, _definition_kind_has_convert_flag | _definition_kind_has_postprocess_flag);
}

TEST_F(definitions_test, kinds_register_in_order_once_and_at_most_64)
{
	EXPECT_EQ(get_registered_definition_kind_count(), 1);
	EXPECT_EQ(get_registered_definition_kind(0), &test_kind);
	// Registration alone gives a count of NONE, meaning that no map is open. A count of 0 would
	// mean an open but empty table.
	EXPECT_EQ(test_kind.count, NONE);

	initialize_definitions(&test_kind);
	EXPECT_EQ(get_registered_definition_kind_count(), 1);
	EXPECT_NE(log_text().find("test definitions already initialized"), std::string::npos);

	definition_globals bad = test_kind;
	bad.code = 1;
	// The copy carries the initialized mark of test_kind. It is cleared so that the version code
	// is what gets the kind refused.
	bad.initialized = false;
	initialize_definitions(&bad);
	EXPECT_EQ(get_registered_definition_kind_count(), 1);
	EXPECT_NE(log_text().find("test definitions missing valid version code - definitions->code==DEFINITION_GLOBALS_VERSION_CODE"), std::string::npos);

	// Static because the registry keeps pointers to the kinds, which must outlive this function.
	static definition_globals extra[64];
	for (definition_globals &kind : extra)
	{
		make_test_kind(&kind, 1);
		initialize_definitions(&kind);
	}
	// test_kind already holds one place, so 63 of the 64 extra kinds fit and the last is refused.
	EXPECT_EQ(get_registered_definition_kind_count(), MAXIMUM_NUMBER_OF_CACHED_DEFINITION_GLOBALS);
	EXPECT_NE(log_text().find("cached_globals_count<MAXIMUM_NUMBER_OF_CACHED_DEFINITION_GLOBALS"), std::string::npos);
}

TEST_F(definitions_test, a_module_fills_in_its_kind_before_registering_it)
{
	// The wind kind: 128 bytes, no module of its own in this library.
	static const byte_swap_code short_description[] = {_begin_bs_array, 1, _4byte, _end_bs_array};
	static const byte_swap_code wind_description[] = {_begin_bs_array, 32, _4byte, _end_bs_array};
	definition_kind_procedures procedures = {};
	// Covers 1 x 4 bytes of a 128-byte record, which must be reported.
	procedures.byte_swapping_data = short_description;
	procedures.side_record_size = 16;
	definition_kind_set_procedures(_definition_kind_wind, &procedures);
	EXPECT_NE(log_text().find("wind byte swapping data doesn't cover the record"), std::string::npos);

	// 32 x 4 = 128 bytes, the full record.
	procedures.byte_swapping_data = wind_description;
	procedures.fetch = test_fetch;
	definition_kind_set_procedures(_definition_kind_wind, &procedures);
	definition_globals *wind = get_definition_kind(_definition_kind_wind);
	initialize_definitions(wind);
	// Index 1, since test_kind was registered first by SetUp.
	EXPECT_EQ(get_registered_definition_kind(1), wind);
	EXPECT_EQ(wind->byte_swapping_data, wind_description);
	EXPECT_EQ(wind->fetch, test_fetch);
	EXPECT_NE(wind->side_records, nullptr);

	// Once allocated, the side records keep their size.
	procedures.side_record_size = 1024;
	definition_kind_set_procedures(_definition_kind_wind, &procedures);
	// Accepting 1024 would make later lookups step far past memory that was allocated for 16 bytes
	// a slot.
	EXPECT_EQ(wind->side_record_size, 16);
	EXPECT_NE(log_text().find("wind definitions already initialized"), std::string::npos);
}

// ---------------------------------------------------------------- loading

TEST_F(definitions_test, a_tag_loads_once_and_is_found_again)
{
	open_test_tags();
	const int16_t index = try_definition_tag_to_index(&test_kind, make_tag("curr"), true);
	ASSERT_EQ(index, 0);
	EXPECT_EQ(record(index)->value, 7u);
	EXPECT_EQ(record(index)->first, 1);
	EXPECT_EQ(record(index)->second, 99); // postprocessed
	// An equality check, so the fetched flag must not be set on a record that was loaded by a
	// direct request.
	EXPECT_EQ(get_definition_flags(&test_kind, index), _definition_postprocessed_flag);

	// A second request finds the loaded record: the same index, no new slot and no second
	// postprocess.
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), index);
	EXPECT_EQ(test_kind.count, 1);
	EXPECT_EQ(state.postprocess_calls, 1);
	EXPECT_EQ(subgroup_tag_to_definition_index(&test_kind, make_tag("curr")), index);
	EXPECT_STREQ(get_definition_name(&test_kind, index), "current");
	EXPECT_EQ(get_definition_subgroup(&test_kind, index), make_tag("curr"));
	// The record remembers which tag header it came from, and that is the same index the tag file
	// layer gives for this tag.
	EXPECT_EQ(get_definition_tag_header(&test_kind, index), tag_file_open(TEST_GROUP, make_tag("curr")));
	EXPECT_EQ(get_pending_error(), _error_none);
}

TEST_F(definitions_test, versions_newer_older_and_converted)
{
	open_test_tags();
	struct case_data
	{
		const char *subgroup;
		bool loads;
		uint32_t value;
		const char *message;
	} cases[] = {
		{"curr", true, 7, nullptr},
		{"oldr", true, 42, nullptr},
		{"olds", false, 0, "test definition for 'olds' is too old (#1<#3)."},
		{"newr", false, 0, "test definition for 'newr' is too new (#4>#3)."},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.subgroup);
		// The second attempt meets a record that is already in the table. A good one must be found
		// again, and a refused one must be refused again rather than returned because it is there.
		for (int attempt = 0; attempt < 2; ++attempt)
		{
			// Clears the previous attempt's error, so the one read below belongs to this request.
			reset_error_state();
			const int16_t index = try_definition_tag_to_index(&test_kind, make_tag(c.subgroup[0], c.subgroup[1], c.subgroup[2], c.subgroup[3]), true);
			if (c.loads)
			{
				ASSERT_NE(index, NONE);
				EXPECT_EQ(record(index)->value, c.value);
				EXPECT_EQ(get_pending_error(), _error_none);
			}
			else
			{
				// Refused again on every request.
				EXPECT_EQ(index, NONE);
				EXPECT_EQ(get_pending_error(), _error_data_version);
				EXPECT_NE(log_text().find(c.message), std::string::npos);
			}
		}
	}
	// The refused records stay loaded, unmarked; nothing was postprocessed twice.
	EXPECT_EQ(test_kind.count, 4);
	// Once each for 'curr' and 'oldr'. The two refused versions never reach the procedure.
	EXPECT_EQ(state.postprocess_calls, 2);
	// Index 2 is 'olds', the third tag requested.
	EXPECT_EQ(get_definition_flags(&test_kind, 2), 0);
}

TEST_F(definitions_test, cycles_of_references_resolve)
{
	open_test_tags();
	// The chain is a to a, a to b, b to c and c to a. It can end only because a record is findable
	// by its tag before its postprocess runs: the inner request for 'aaaa' returns index 0 at once
	// instead of loading it again.
	state.references = {
		{make_tag("aaaa"), make_tag("aaaa")}, // itself
		{make_tag("aaaa"), make_tag("bbbb")},
		{make_tag("bbbb"), make_tag("cccc")},
		{make_tag("cccc"), make_tag("aaaa")}, // back to the first
	};
	const int16_t a = try_definition_tag_to_index(&test_kind, make_tag("aaaa"), true);
	ASSERT_EQ(a, 0);
	const int16_t b = subgroup_tag_to_definition_index(&test_kind, make_tag("bbbb"));
	const int16_t c = subgroup_tag_to_definition_index(&test_kind, make_tag("cccc"));
	EXPECT_EQ(b, 1);
	EXPECT_EQ(c, 2);
	// In call order: a asks for a, c asks for a, b gets c, a gets b.
	EXPECT_EQ(state.inner_results, (std::vector<int16_t>{a, a, c, b}));
	// Three records, three calls, although 'aaaa' was requested three times.
	EXPECT_EQ(state.postprocess_calls, 3);
	// Every nested request must have removed what it put on the stack.
	EXPECT_EQ(test_kind.stack_size, 0);
	EXPECT_EQ(get_pending_error(), _error_none);
}

TEST_F(definitions_test, failures_give_none_with_their_errors)
{
	open_test_tags();
	struct case_data
	{
		tag subgroup;
		// False makes a missing tag an ordinary answer: NONE, with no pending error.
		bool error_if_not_found;
		int16_t error;
		const char *message;
	} cases[] = {
		{NONE_TAG, true, _error_data_corrupted, "tried to read non-existant (i.e., NONE) test definition"},
		{make_tag("miss"), true, _error_file_system_open, "couldn't read header for test definition 'miss'."},
		{make_tag("miss"), false, _error_none, nullptr},
		{make_tag("shor"), true, _error_file_system_read, "couldn't read test definition for 'shor' (short)."},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.message ? c.message : "quiet");
		reset_error_state();
		EXPECT_EQ(try_definition_tag_to_index(&test_kind, c.subgroup, c.error_if_not_found), NONE);
		EXPECT_EQ(get_pending_error(), c.error);
		if (c.message)
		{
			EXPECT_NE(log_text().find(c.message), std::string::npos);
		}
		// None of these failures may use up a slot, not even 'shor', whose header was found but
		// whose data was too short.
		EXPECT_EQ(test_kind.count, 0);
		EXPECT_EQ(test_kind.stack_size, 0);
	}

	// A failed postprocess clears the mark: the next request tries again.
	reset_error_state();
	// Forgets refusals from the cases above, so the first one kept is the one made below.
	clear_definition_refusals();
	state.postprocess_result = false;
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), NONE);
	EXPECT_EQ(get_pending_error(), _error_unknown);
	EXPECT_NE(log_text().find("test definition postprocess failed on 'curr'."), std::string::npos);
	// The record itself stays in slot 0. Only its mark is gone, which is why the next request runs
	// postprocess again.
	EXPECT_EQ(get_definition_flags(&test_kind, 0), 0);
	// The refusal names the file that holds the tag and the reason (none given here).
	const std::string file = tag_file_source_path(tag_file_open(TEST_GROUP, make_tag("curr")));
	const std::string silent = "test definition 'curr' in " + file + " was refused: its kind's checks refused it (no reason given)";
	EXPECT_NE(log_text().find(silent), std::string::npos) << log_text();
	EXPECT_EQ(get_first_definition_refusal(), silent);
	// A reason given by the procedure; the first refusal stays the first until cleared.
	state.refusal_reason = "its value is odd";
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), NONE);
	EXPECT_NE(log_text().find("test definition 'curr' in " + file + " was refused: its value is odd"), std::string::npos);
	// The log has the newer reason, but the stored text is still that of the first refusal.
	EXPECT_EQ(get_first_definition_refusal(), silent);
	clear_definition_refusals();
	EXPECT_STREQ(get_first_definition_refusal(), "");
	state.refusal_reason = nullptr;
	state.postprocess_result = true;
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), 0);
	// Two refusals and one success, all on the same slot, as the count of 1 below confirms.
	EXPECT_EQ(state.postprocess_calls, 3);
	EXPECT_EQ(test_kind.count, 1);
}

TEST_F(definitions_test, a_full_table_refuses_the_next_tag)
{
	open_test_tags();
	const char *names[] = {"aaaa", "bbbb", "cccc", "dddd"};
	for (int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag(names[i][0], names[i][1], names[i][2], names[i][3]), true), i);
	}
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("eeee"), true), NONE);
	EXPECT_EQ(get_pending_error(), _error_array_full);
	EXPECT_NE(log_text().find("there are no more free test definitions for 'eeee'."), std::string::npos);
	// The refused request must not have overwritten a record. The four slots still hold 1 to 4.
	for (int i = 0; i < 4; ++i) EXPECT_EQ(record(int16_t(i))->value, uint32_t(i + 1));
	// Creating a record directly meets the same limit. With NONE_TAG there is no tag to print, so
	// the message says '<unknown>'.
	EXPECT_EQ(new_definition(&test_kind, NONE_TAG, nullptr), NONE);
	EXPECT_NE(log_text().find("there are no more free test definitions for '<unknown>'."), std::string::npos);
}

// Indexes held elsewhere must stay valid, so removing a record never moves the others. The count
// goes 2, 2 after deleting slot 0, 3 after 'aaaa' is reloaded, 2 after deleting the last slot, and
// 3 after 'bbbb' is reloaded.
TEST_F(definitions_test, delete_and_orphan)
{
	open_test_tags();
	ASSERT_EQ(try_definition_tag_to_index(&test_kind, make_tag("aaaa"), true), 0);
	ASSERT_EQ(try_definition_tag_to_index(&test_kind, make_tag("bbbb"), true), 1);

	// Not the last: the slot stays, its tag is gone; a new request reloads.
	EXPECT_FALSE(delete_definition(&test_kind, 0));
	EXPECT_EQ(test_kind.count, 2);
	EXPECT_EQ(try_and_get_definition(&test_kind, 0), nullptr);
	EXPECT_EQ(get_definition_tag_header(&test_kind, 0), NONE);
	EXPECT_STREQ(get_definition_name(&test_kind, 0), "<unknown>");
	// The reload goes to the end of the table, not into the hole at 0.
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("aaaa"), true), 2);
	EXPECT_EQ(record(2)->value, 1u);

	// The last: the table shrinks.
	EXPECT_TRUE(delete_definition(&test_kind, 2));
	EXPECT_EQ(test_kind.count, 2);

	// Orphaned: still usable, never found by its tag.
	orphan_definition(&test_kind, 1);
	EXPECT_EQ(get_definition_subgroup(&test_kind, 1), ORPHANED_DEFINITION_TAG);
	EXPECT_NE(record(1), nullptr);
	EXPECT_EQ(subgroup_tag_to_definition_index(&test_kind, make_tag("bbbb")), NONE);
	// The orphan mark is not a tag that can be looked up, or a search could return any orphan.
	EXPECT_EQ(subgroup_tag_to_definition_index(&test_kind, ORPHANED_DEFINITION_TAG), NONE);
	// With its old record orphaned in slot 1, 'bbbb' counts as not loaded and gets a fresh slot.
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("bbbb"), true), 2);

	// Indexes outside the table are reported, never read.
	EXPECT_EQ(try_and_get_definition(&test_kind, 7), nullptr);
	EXPECT_EQ(get_definition_tag_header(&test_kind, -2), NONE);
	EXPECT_NE(log_text().find("test definition index #7 not in [0,#3) - index>=0 && index<definitions->count"), std::string::npos);
}

TEST_F(definitions_test, a_map_change_empties_every_kind_and_its_side_records)
{
	open_test_tags();
	ASSERT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), 0);
	// This pointer is used again after the map change, so the test relies on the side records
	// staying in the same memory.
	test_side *side = static_cast<test_side *>(get_definition_side_record(&test_kind, 0));
	ASSERT_NE(side, nullptr);
	EXPECT_EQ(side->postprocess_count, 1);
	EXPECT_TRUE(definition_tag_exists(&test_kind, make_tag("curr")));
	EXPECT_TRUE(definition_tag_exists(&test_kind, make_tag("oldr"))); // a tag, not loaded
	EXPECT_FALSE(definition_tag_exists(&test_kind, make_tag("miss")));

	dispose_all_definitions_from_old_map();
	// NONE marks a kind without a map, which makes the request below fail with its own message.
	EXPECT_EQ(test_kind.count, NONE);
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), NONE);
	EXPECT_NE(log_text().find("test definitions are empty - definitions->definitions && definitions->count!=NONE"), std::string::npos);

	initialize_all_definitions_for_new_map();
	EXPECT_EQ(test_kind.count, 0);
	// Opening the new map clears the side records even before anything is loaded.
	EXPECT_EQ(side->postprocess_count, 0);
	// A new record starts with a cleared side record.
	side->postprocess_count = 55;
	ASSERT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), 0);
	// 1 and not 56: the slot's side record was cleared before postprocess counted.
	EXPECT_EQ(side->postprocess_count, 1);
	// Once for each map, since nothing loaded for the old map carries over.
	EXPECT_EQ(state.postprocess_calls, 2);
}

TEST_F(definitions_test, fetching_reads_ahead_without_postprocessing)
{
	open_test_tags();
	// Puts the kind back to having no map, to show that a fetch opens it where a direct request
	// would fail.
	dispose_definitions_from_old_map(&test_kind);
	// A kind without a map is opened for it.
	const int16_t index = fetch_definition_from_tag(&test_kind, make_tag("curr"));
	ASSERT_EQ(index, 0);
	// Fetched but not postprocessed, so a later request still knows that work remains.
	EXPECT_EQ(get_definition_flags(&test_kind, index), _definition_fetched_flag);
	EXPECT_EQ(state.fetch_calls, 1);
	EXPECT_EQ(state.postprocess_calls, 0);
	EXPECT_EQ(record(index)->value, 7u);
	// The later request postprocesses the fetched record in place.
	EXPECT_EQ(try_definition_tag_to_index(&test_kind, make_tag("curr"), true), index);
	EXPECT_EQ(state.postprocess_calls, 1);

	EXPECT_EQ(fetch_generic_tag(&test_kind, make_tag("miss")), NONE);
	// A fetch reports a missing tag as a read error, while try_definition_tag_to_index reports an
	// open error for the same case.
	EXPECT_EQ(get_pending_error(), _error_file_system_read);
	EXPECT_NE(log_text().find("couldn't read header for test definition 'miss'."), std::string::npos);

	// The preloading pass of this system works from no record.
	EXPECT_EQ(get_preload_definition(), nullptr);
	fetch_preloaded_definitions();
	// Still 1: with no preload record the pass fetches nothing.
	EXPECT_EQ(state.fetch_calls, 1);
}

// ---------------------------------------------------------------- preloading

class preloading_test : public definitions_test
{
protected:
	// Registration has to come after the base SetUp, which starts with an empty registry and would
	// drop kinds registered earlier.
	void SetUp() override
	{
		definitions_test::SetUp();
		initialize_preloading();
		definition_globals *meshes = get_definition_kind(_definition_kind_mesh);
		initialize_definitions(meshes);
	}

	void TearDown() override
	{
		// The preload record is released before the base class takes down the tag system.
		dispose_preloading_from_old_map();
		definitions_test::TearDown();
	}

	// Builds a header of eight 32-bit words, 32 bytes in all: count, offset, size and five zeros,
	// followed by the entries. The offset is measured from the start of the record, so a valid
	// list begins at 32.
	static std::string preload_tag(int32_t count, int32_t offset, int32_t size, const std::string &entries)
	{
		return be32s({uint32_t(count), uint32_t(offset), uint32_t(size), 0, 0, 0, 0, 0}) + entries;
	}
};

TEST_F(preloading_test, a_map_without_a_preload_tag_has_an_empty_kind)
{
	open_test_tags();
	initialize_preloading_for_new_map(make_tag("maps"));
	EXPECT_EQ(preload_definition_get(), nullptr);
	// The kind is opened for the map even though nothing was found, hence 0 and not NONE. A
	// missing preload tag is not an error.
	EXPECT_EQ(get_definition_kind(_definition_kind_preload)->count, 0);
	EXPECT_EQ(get_pending_error(), _error_none);
	dispose_preloading_from_old_map();
	EXPECT_EQ(get_definition_kind(_definition_kind_preload)->count, NONE);
}

TEST_F(preloading_test, the_preload_list_is_read_only_within_its_bounds)
{
	// An entry is a group and a subgroup of 4 bytes each, so these two take 16 bytes and a good
	// record is 48 bytes long.
	const std::string two_entries = be32s({make_tag("obje"), make_tag("curr"), make_tag("mesh"), make_tag("maps")});
	struct case_data
	{
		const char *what;
		// Several bad headers agree with themselves and need a check of their own. A count of -1
		// matches a size of -8. Three entries match 24 bytes, but 32 + 24 = 56 is past the 48
		// present. 0x20000000 x 8 is 0 in 32 bits, which matches a size of 0, and 0x7ffffff8 + 16
		// overflows a signed 32-bit sum.
		std::string data;
		bool loads;
	} cases[] = {
		{"good", preload_tag(2, 32, 16, two_entries), true},
		{"empty", preload_tag(0, 32, 0, ""), true},
		{"negative count", preload_tag(-1, 32, -8, two_entries), false},
		{"size not count x 8", preload_tag(2, 32, 12, two_entries), false},
		{"past the end", preload_tag(3, 32, 24, two_entries), false},
		{"offset inside the header", preload_tag(2, 8, 16, two_entries), false},
		{"offset wraps", preload_tag(2, 0x7ffffff8, 16, two_entries), false},
		{"count too large", preload_tag(0x20000000, 32, 0, two_entries), false},
		{"header cut", std::string(20, '\0'), false},
	};
	for (const case_data &c : cases)
	{
		SCOPED_TRACE(c.what);
		open_tags({{make_tag("prel"), make_tag("maps"), "maps", 1, c.data}});
		reset_error_state();
		initialize_preloading_for_new_map(make_tag("maps"));
		// Starts at -1 so that the 0 expected after a refusal must have been written by the call.
		int32_t count = -1;
		const preload_data *entries = preload_definition_get_entries(&count);
		if (c.loads)
		{
			ASSERT_NE(preload_definition_get(), nullptr);
			EXPECT_EQ(get_pending_error(), _error_none);
			EXPECT_EQ(count, preload_definition_get()->preload_data_count);
			// The empty list also loads, but it has no entries to look at.
			if (count == 2)
			{
				EXPECT_EQ(entries[0].group, make_tag("obje"));
				EXPECT_EQ(entries[0].subgroup, make_tag("curr"));
				EXPECT_EQ(entries[1].subgroup, make_tag("maps"));
			}
		}
		else
		{
			EXPECT_EQ(preload_definition_get(), nullptr);
			EXPECT_EQ(entries, nullptr);
			EXPECT_EQ(count, 0);
			EXPECT_NE(get_pending_error(), _error_none);
		}
		// Both the kind and the tag files are closed in every round, since the next case opens a
		// different tag under the same name.
		dispose_preloading_from_old_map();
		tag_files_close();
	}
}

// A key_down hook that reports shift as held and every other key as up.
bool shift_is_down(int16_t key)
{
	return key == _definitions_key_shift;
}

TEST_F(preloading_test, the_written_list_is_sorted_and_read_back)
{
	open_test_tags();
	// A local tag has no tag file behind it and therefore no file offset to sort by.
	add_local_tag(TEST_GROUP, "zzzz", 3, record_bytes(9, 0, 0));
	definitions_hooks hooks = {};
	hooks.key_down = shift_is_down;
	definitions_set_hooks(&hooks);

	definition_globals *meshes = get_definition_kind(_definition_kind_mesh);
	initialize_definitions_for_new_map(meshes);
	// The map's own mesh tag is not in any file: its name comes from the tag
	// text, which must stay a plain name in the working directory.
	const tag mesh_tag = make_tag('.', '.', '/', 'x');
	// Creates the mesh record directly, without loading it, so that the report has a map to work
	// for.
	ASSERT_EQ(new_definition(meshes, mesh_tag, nullptr), 0);
	ASSERT_NE(try_definition_tag_to_index(&test_kind, make_tag("zzzz"), true), NONE); // local
	// Loaded in the order 'zzzz', 'dddd', 'aaaa', so the order expected below can come only from
	// sorting.
	ASSERT_NE(try_definition_tag_to_index(&test_kind, make_tag("dddd"), true), NONE);
	ASSERT_NE(try_definition_tag_to_index(&test_kind, make_tag("aaaa"), true), NONE);

	report_dependencies_for_new_map(mesh_tag);
	EXPECT_EQ(get_pending_error(), _error_none);

	// Reads back through the normal path what the report has just written.
	initialize_preloading_for_new_map(mesh_tag);
	int32_t count = 0;
	const preload_data *entries = preload_definition_get_entries(&count);
	// The mesh record is loaded too, but the map's own mesh is not listed among its dependencies.
	ASSERT_EQ(count, 3);
	// The local tag (no file) first, then the packed tags by their offsets.
	EXPECT_EQ(entries[0].subgroup, make_tag("zzzz"));
	EXPECT_EQ(entries[1].subgroup, make_tag("aaaa"));
	EXPECT_EQ(entries[2].subgroup, make_tag("dddd"));
	for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].group, TEST_GROUP);

	// The slash in the tag text '../x' becomes an underscore in the file name.
	const std::string text = read_file(folder / ".._x dependencies.txt");
	// The first line ends in a carriage return, so the comparison runs up to and including it.
	EXPECT_EQ(text.substr(0, text.find('\r') + 1), ".._x, Count= 3\r");
	EXPECT_NE(text.find("] objects, aaaa ~ a \n"), std::string::npos) << text;
	// With the slash kept, the name would have led to the parent directory.
	EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x dependencies.txt"));
}

// Rewriting a map's list when the disk takes no more (a file-size limit in
// a child process) keeps the list written before.
TEST_F(preloading_test, a_list_that_cannot_be_written_keeps_the_old_one)
{
	open_test_tags();
	definition_globals *meshes = get_definition_kind(_definition_kind_mesh);
	initialize_definitions_for_new_map(meshes);
	const tag mesh_tag = make_tag("mapx");
	ASSERT_EQ(new_definition(meshes, mesh_tag, nullptr), 0);
	ASSERT_NE(try_definition_tag_to_index(&test_kind, make_tag("aaaa"), true), NONE);
	ASSERT_NE(try_definition_tag_to_index(&test_kind, make_tag("bbbb"), true), NONE);
	// Writes the list of two entries that must survive the failed rewrite.
	report_dependencies_for_new_map(mesh_tag);
	ASSERT_EQ(get_pending_error(), _error_none);

	// The new list (64 + 32 + 3 x 8 bytes) runs past the limit.
	ASSERT_NE(try_definition_tag_to_index(&test_kind, make_tag("cccc"), true), NONE);
	// The limit of 100 bytes is below the 120 that the new list needs. It applies in the child
	// process only, so this process can go on writing normally.
	const int failed = run_with_file_size_limit(100, [] {
		report_dependencies_for_new_map(make_tag("mapx"));
		// Exit code 0 means that the report failed with exactly the write error. A success or
		// another error gives 1.
		return get_pending_error() == _error_file_system_write ? 0 : 1;
	});
	EXPECT_EQ(failed, 0);

	// Closes and reopens the tag files so that the list is found again from disk, not from what
	// was already open.
	tag_files_close();
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
	initialize_preloading_for_new_map(mesh_tag);
	int32_t count = 0;
	const preload_data *entries = preload_definition_get_entries(&count);
	// Two entries, not three: the failed write neither replaced the old list nor left it damaged.
	ASSERT_EQ(count, 2) << log_text();
	EXPECT_EQ(entries[0].subgroup, make_tag("aaaa"));
	EXPECT_EQ(entries[1].subgroup, make_tag("bbbb"));
}

} // namespace
