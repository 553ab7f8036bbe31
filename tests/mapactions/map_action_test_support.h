// For the tests of the map actions' table and buffer: a map's records set up
// without a mesh, and actions written with the editing operations.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../foundation/core_test_support.h"
#include "map_action_parameters.h"
#include "map_actions.h"

// Gives each test an empty set of map action records for a new map, with helpers that write
// actions through the editing calls and read integer parameters back through the finder.
class map_action_records_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		// The general records come first, then those of the map. A failure in either ends SetUp,
		// and the test body is not run.
		ASSERT_TRUE(initialize_map_action_records());
		ASSERT_TRUE(initialize_map_action_records_for_new_map());
	}

	void TearDown() override
	{
		// Released before the base class tears down, in the reverse order of SetUp.
		dispose_map_action_records_from_old_map();
		logged_test::TearDown();
	}

	// A new action with one parameter per entry (field name, type, elements).
	struct parameter_source
	{
		uint32_t field_name;
		int16_t type;
		std::vector<uint8_t> bytes; // native elements
		// Counts elements, not bytes: two integers are 8 bytes with a count of 2.
		int16_t count;
	};

	static parameter_source integers(uint32_t field_name, std::vector<int32_t> values)
	{
		parameter_source source{field_name, _parameter_integer, std::vector<uint8_t>(values.size() * 4), int16_t(values.size())};
		// Skipped for an empty list, where data() may be null and memcpy must not be given it.
		if (!values.empty()) memcpy(source.bytes.data(), values.data(), values.size() * 4);
		return source;
	}

	// The type can be changed for other parameters with 16-bit elements; three values take 6
	// bytes.
	static parameter_source identifiers(uint32_t field_name, std::vector<int16_t> values, int16_t type = _parameter_action_identifier)
	{
		parameter_source source{field_name, type, std::vector<uint8_t>(values.size() * 2), int16_t(values.size())};
		if (!values.empty()) memcpy(source.bytes.data(), values.data(), values.size() * 2);
		return source;
	}

	static parameter_source characters(uint32_t field_name, std::vector<uint8_t> bytes)
	{
		return parameter_source{field_name, _parameter_character, bytes, int16_t(bytes.size())};
	}

	// An empty source is set with count 0 and a null pointer, which makes a parameter without
	// elements.
	static int16_t make_action(const std::vector<parameter_source> &parameters, uint32_t action_tag = make_tag("test"))
	{
		const int16_t index = new_map_action(NONE);
		EXPECT_NE(index, NONE);
		set_map_action_tag(index, action_tag);
		for (const parameter_source &source : parameters)
		{
			map_action_parameter handle;
			EXPECT_TRUE(new_map_action_parameter(&handle, index, source.field_name, source.type));
			EXPECT_TRUE(set_map_action_parameter(&handle, source.count, source.bytes.empty() ? nullptr : source.bytes.data()));
		}
		return index;
	}

	// Element 0 of every integer parameter the finder returns, in its order.
	static std::vector<int32_t> found_integers(int16_t action_index, uint32_t flags = 0)
	{
		// Each integer parameter found must hold at least one element, since four bytes are read
		// from its array unchecked.
		find_map_action_parameter_state state;
		new_find_map_action_parameter_state(&state, action_index, flags, NONE_TAG, _parameter_integer);
		std::vector<int32_t> values;
		map_action_parameter parameter;
		while (find_next_map_action_parameter(&state, &parameter))
		{
			int32_t value;
			memcpy(&value, extract_parameter_array_address(&parameter), 4);
			values.push_back(value);
		}
		return values;
	}
};
