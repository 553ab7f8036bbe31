// Ambient sound on the recording back end: sound-source markers on a
// generated map, their fades, the merging and culling of reports, channels
// 5 to 7, the random sounds and their clocks, and the weather's volume.
#include "sound_test_support.h"

#include <map>

#include "fire.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"

namespace {

constexpr tag loop_tag = make_tag("loop"), loop2_tag = make_tag("lop2"), loop3_tag = make_tag("lop3"), loud_loop_tag = make_tag("ldlp"),
			  chirp_tag = make_tag("chrp"), multi_loop_tag = make_tag("mult");

struct placed_source
{
	tag ambient;
	world_distance x, y;
	bool invisible = false;
};

class ambient_sound_test : public sound_test
{
protected:
	void TearDown() override
	{
		dispose_mesh_from_old_map();
		sound_test::TearDown();
	}

	// Loops of three loudnesses, a chirp, and ambient sounds naming them.
	std::vector<packed_tag> ambient_tags(void)
	{
		test_sound loop;
		loop.permutations = {silent_permutation(0.5, "a"), silent_permutation(0.5, "b")};
		test_sound loud_loop = loop;
		loud_loop.loudness = _sound_is_loud;
		test_sound multi = loop;
		multi.flags = _sound_can_occupy_multiple_channels_flag;
		test_sound chirp;
		chirp.permutations = {silent_permutation(0.2)};
		return {sound_tag(loop_tag, loop), sound_tag(loop2_tag, loop), sound_tag(loop3_tag, loop), sound_tag(loud_loop_tag, loud_loop),
			sound_tag(multi_loop_tag, multi), sound_tag(chirp_tag, chirp), ambient_sound_tag(make_tag("amb1"), loop_tag, NONE_TAG),
			ambient_sound_tag(make_tag("amb2"), loop2_tag, NONE_TAG), ambient_sound_tag(make_tag("amb3"), loop3_tag, NONE_TAG),
			ambient_sound_tag(make_tag("ambl"), loud_loop_tag, NONE_TAG),
			ambient_sound_tag(make_tag("ambm"), multi_loop_tag, NONE_TAG),
			ambient_sound_tag(make_tag("ambr"), loop_tag, chirp_tag, 6144, 10240, 10, 0, 3000),
			ambient_sound_tag(make_tag("ambx"), NONE_TAG, chirp_tag, 6144, 10240, 10, 0, 30000)};
	}

	// The map (2 x 2 submeshes, 64 x 64 cells) with a sound-source marker for each source.
	void start_with_sources(const std::vector<placed_source> &sources, std::vector<packed_tag> tags = {})
	{
		if (tags.empty()) tags = ambient_tags();
		start_map(tags);
		static bool normals = false;
		if (!normals) normals = build_precalculated_normal_table();
		static bool markers = false;
		if (!markers) initialize_markers();
		markers = true;
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(2, 2, &header, &contents);
		std::map<tag, int16_t> palette;
		for (const placed_source &source : sources)
		{
			if (palette.count(source.ambient)) continue;
			marker_palette_entry entry{};
			entry.type = _marker_sound_source;
			entry.tag = source.ambient;
			entry.team_index = NONE;
			entry.tag_index = NONE;
			palette[source.ambient] = int16_t(palette.size());
			contents.palette.push_back(entry);
		}
		for (const placed_source &source : sources)
		{
			marker_data marker{};
			marker.type = _marker_sound_source;
			marker.palette_index = palette[source.ambient];
			marker.flags = source.invisible ? _marker_is_invisible_flag : 0;
			marker.location.position = {source.x, source.y, 0};
			marker.data_index = NONE;
			contents.markers.push_back(marker);
		}
		ASSERT_TRUE(finish_mesh(&header, &contents));
		initialize_markers_for_new_map();
		add_markers_to_new_map();
	}

	const sound_channel_data &channel(int16_t index)
	{
		return get_sound_manager_globals()->sound_channels[index];
	}

	tag sound_on(int16_t index)
	{
		return get_sound_definition_tag(channel(index).sound_index);
	}

	// The volume the back end was last given for a channel (the master volume at 256).
	int32_t last_volume(int16_t index)
	{
		const std::vector<sound_recording_event> updates = sound_recording_events_of(_recorded_channel_update, index);
		return updates.empty() ? -1 : updates.back().variables.volume;
	}

	int16_t marker_identifier(int32_t n)
	{
		scan_markers_state state;
		new_scan_markers_state(&state, _marker_sound_source, NONE, NONE);
		marker_data *marker = nullptr;
		for (int32_t i = 0; i <= n; ++i) marker = scan_markers(&state);
		return marker ? marker->identifier : int16_t(NONE);
	}
};

// What a report procedure was handed, for the counting rules.
std::vector<int16_t> reported_volumes;
void record_report(void *, const world_location3d *, int16_t, int16_t volume)
{
	reported_volumes.push_back(volume);
}

} // namespace

TEST_F(ambient_sound_test, a_source_from_an_invisible_marker_is_silent_until_a_map_action_fades_it_up)
{
	sound_test_listener_location.position = {8192, 8192, 0};
	start_with_sources({{make_tag("amb1"), 8192, 8192, true}, {make_tag("amb2"), 20000, 8192}});
	const int16_t first = marker_identifier(0);
	marker_data *marker = get_marker_by_identifier(_marker_sound_source, first);
	ASSERT_NE(marker, nullptr);
	const sound_source_data *source = get_sound_source(marker->data_index);
	ASSERT_NE(source, nullptr) << log_text();
	EXPECT_EQ(source->identifier, first) << "the marker's identifier names the source";
	EXPECT_EQ(source->volume, 0);
	// Where the map actions' own marker reading puts each source.
	world_point3d location;
	for (int32_t n = 0; n < 2; ++n)
	{
		const marker_data *named = get_marker_by_identifier(_marker_sound_source, marker_identifier(n));
		ASSERT_NE(named, nullptr);
		EXPECT_TRUE(get_ambient_sound_source_location(marker_identifier(n), &location));
		EXPECT_EQ(location.x, named->location.position.x);
		EXPECT_EQ(location.y, named->location.position.y);
		EXPECT_EQ(location.z, named->location.position.z);
	}
	EXPECT_FALSE(get_ambient_sound_source_location(12345, &location));
	EXPECT_EQ(location.x, 0);

	advance(1);
	EXPECT_EQ(channel(5).sound_index, NONE) << "nothing heard: the invisible one is silent and the other too far";

	// A fade up over 30 ticks: half way it plays at half.
	adjust_ambient_sound_source_volume(first, 256, 30);
	advance(15);
	EXPECT_EQ(sound_on(5), loop_tag);
	EXPECT_EQ(last_volume(5), 128);
	advance(20);
	EXPECT_EQ(last_volume(5), 256);
	EXPECT_EQ(get_sound_source(marker->data_index)->fade_start_time, NONE);

	// A fade started in the tick of the pass ends at once at its target.
	game->local_time.fetch_add(1);
	adjust_ambient_sound_source_volume(first, 64, 100);
	sound_manager_update(1);
	EXPECT_EQ(last_volume(5), 64);

	// A script's longest fade keeps its length, short of wrapping.
	adjust_ambient_sound_source_volume(first, 0, 100000);
	EXPECT_EQ(get_sound_source(marker->data_index)->fade_period, INT16_MAX);
}

TEST_F(ambient_sound_test, reports_merge_by_definition_unless_their_loop_may_take_several_channels)
{
	sound_test_listener_location.position = {8192, 8192, 0};
	// Two sources of one definition: one slot at the louder of the two.
	start_with_sources({{make_tag("amb1"), 8192, 8192}, {make_tag("amb1"), 8192 + 8000, 8192}});
	advance(1);
	EXPECT_EQ(sound_on(5), loop_tag);
	EXPECT_EQ(channel(6).sound_index, NONE) << "merged into one slot";
	EXPECT_EQ(last_volume(5), 256);
	end_map();
	dispose_mesh_from_old_map();

	// With a loop that may take several channels: two slots.
	start_with_sources({{make_tag("ambm"), 8192, 8192}, {make_tag("ambm"), 8192 + 8000, 8192}});
	advance(1);
	EXPECT_EQ(sound_on(5), multi_loop_tag);
	EXPECT_EQ(sound_on(6), multi_loop_tag);
}

TEST_F(ambient_sound_test, at_most_seven_reports_and_the_two_loudest_loops_keep_the_channels)
{
	sound_test_listener_location.position = {16384, 16384, 0};
	// Eight sources in hearing: the seventh is the last one reported.
	std::vector<placed_source> eight;
	for (int i = 0; i < 8; ++i) eight.push_back({make_tag("amb1"), 16384 + i * 100, 16384});
	start_with_sources(eight);
	int16_t count = 0;
	reported_volumes.clear();
	report_ambient_sound_sources_proc(nullptr, &count, record_report);
	EXPECT_EQ(count, 7);
	EXPECT_EQ(reported_volumes.size(), 7u);
	end_map();
	dispose_mesh_from_old_map();

	// Three loops of one loudness: the quietest goes; on a tie in volume
	// (both 7000 away: 202), the later reported.
	start_with_sources({{make_tag("amb2"), 16384 + 7000, 16384}, {make_tag("amb1"), 16384, 16384}, {make_tag("amb3"), 16384, 16384 + 7000}});
	advance(1);
	EXPECT_EQ(sound_on(5), loop2_tag);
	EXPECT_EQ(last_volume(5), 202);
	EXPECT_EQ(sound_on(6), loop_tag);
	EXPECT_EQ(last_volume(6), 256);
	// The louder loudness wins over volume.
	end_map();
	dispose_mesh_from_old_map();
	start_with_sources({{make_tag("amb1"), 16384, 16384}, {make_tag("amb2"), 16384 + 100, 16384}, {make_tag("ambl"), 16384 + 9000, 16384}});
	advance(1);
	EXPECT_TRUE(sound_on(5) == loud_loop_tag || sound_on(6) == loud_loop_tag) << "a loud loop, however quiet here";
}

TEST_F(ambient_sound_test, a_loop_that_keeps_its_channel_is_updated_and_one_that_comes_back_starts_again)
{
	sound_test_listener_location.position = {8192, 8192, 0};
	start_with_sources({{make_tag("amb1"), 8192, 8192}});
	advance(1);
	ASSERT_EQ(sound_on(5), loop_tag);
	const size_t buffers = sound_recording_events_of(_recorded_channel_buffer, 5).size();
	EXPECT_EQ(buffers, 2u) << "the next permutation queued behind the first";
	sound_recording_clear_events();
	advance(1);
	EXPECT_EQ(sound_recording_events_of(_recorded_channel_free, 5).size(), 0u) << "kept, not restarted";
	EXPECT_EQ(sound_recording_events_of(_recorded_channel_update, 5).size(), 1u);

	// Out of hearing the channel is freed; back in hearing it starts again.
	sound_test_listener_location.position = {30000, 30000, 0};
	advance(1);
	EXPECT_EQ(channel(5).sound_index, NONE);
	sound_recording_clear_events();
	sound_test_listener_location.position = {8192, 8192, 0};
	advance(1);
	EXPECT_EQ(sound_on(5), loop_tag);
	EXPECT_EQ(sound_recording_events_of(_recorded_channel_buffer, 5).size(), 2u);
	const std::vector<sound_recording_event> updates = sound_recording_events_of(_recorded_channel_update, 5);
	ASSERT_FALSE(updates.empty());
	EXPECT_TRUE(updates.front().flag) << "taken afresh";
}

TEST_F(ambient_sound_test, the_random_sound_clock_belongs_to_the_definition_and_its_points_stay_on_the_map)
{
	// Two sources that merge share one clock: the first pass finds it due
	// and only sets its period (10), a pass of 5 ticks moves it 5.
	sound_test_listener_location.position = {8192, 8192, 0};
	start_with_sources({{make_tag("ambr"), 8192, 8192}, {make_tag("ambr"), 8292, 8192}});
	const ambient_sound_definition *shared = get_ambient_sound_definition(ambient_sound_tag_to_ambient_sound_index(make_tag("ambr")));
	ASSERT_NE(shared, nullptr);
	advance(1);
	EXPECT_EQ(shared->period, 10);
	EXPECT_EQ(shared->phase, 0);
	game->local_time.fetch_add(5);
	sound_manager_update(5);
	EXPECT_EQ(shared->phase, 5);
	end_map();
	dispose_mesh_from_old_map();

	// A source in the map's corner whose chirp may land 30000 units away.
	sound_test_listener_location.position = {100, 100, 0};
	start_with_sources({{make_tag("ambx"), 100, 100}});
	const ambient_sound_definition *definition = get_ambient_sound_definition(ambient_sound_tag_to_ambient_sound_index(make_tag("ambx")));
	ASSERT_NE(definition, nullptr);
	advance(1);
	game->local_time.fetch_add(5);
	sound_manager_update(5);
	// Due: a chirp at a random point, within the map whatever its radius.
	sound_recording_clear_events();
	sound_test_draws.values = {65535, 32768 - 32};
	game->local_time.fetch_add(6);
	sound_manager_update(6);
	const std::vector<sound_recording_event> buffers = sound_recording_events_of(_recorded_channel_buffer);
	ASSERT_FALSE(buffers.empty()) << log_text();
	const sound_channel_data &chirp = channel(buffers.front().channel);
	EXPECT_EQ(get_sound_definition_tag(chirp.sound_index), chirp_tag);
	EXPECT_GE(chirp.source.position.x, 0);
	EXPECT_EQ(chirp.source.position.y, 100) << "straight along x (the direction of angle one half)";
	EXPECT_EQ(chirp.source.position.x, 0) << "clamped to the map's western edge";
	EXPECT_EQ(chirp.source_identifier, NONE);
	EXPECT_EQ(definition->phase, 0);
	end_map();
	dispose_mesh_from_old_map();

	// A definition reported in two slots (a loop that takes several
	// channels) advances its clock twice in a pass.
	std::vector<packed_tag> tags = ambient_tags();
	tags.push_back(ambient_sound_tag(make_tag("ambt"), multi_loop_tag, chirp_tag, 6144, 10240, 100, 0, 100));
	start_with_sources({{make_tag("ambt"), 8192, 8192}, {make_tag("ambt"), 8192 + 7000, 8192}}, tags);
	sound_test_listener_location.position = {8192, 8192, 0};
	const ambient_sound_definition *twice = get_ambient_sound_definition(ambient_sound_tag_to_ambient_sound_index(make_tag("ambt")));
	advance(1); // due: the period set
	EXPECT_EQ(twice->phase, 1) << "the first slot set the period, the second moved it one";
	game->local_time.fetch_add(3);
	sound_manager_update(3);
	EXPECT_EQ(twice->phase, 7);
}

TEST_F(ambient_sound_test, the_stereo_background_and_the_weather)
{
	std::vector<packed_tag> tags = ambient_tags();
	test_sound tune;
	tune.loudness = _sound_is_narration;
	tune.permutations = {silent_permutation(1.0)};
	tags.push_back(sound_tag(make_tag("mamm"), tune));
	start_map(tags);

	// Outside the running game, no report leaves channel 7 to the menu music.
	game->state = 1;
	play_stereo_sound(index_of(make_tag("mamm")));
	advance(2);
	EXPECT_EQ(sound_on(7), make_tag("mamm"));
	// A global ambient sound takes it over (the epilogue's).
	set_global_ambient_sound_index(ambient_sound_tag_to_ambient_sound_index(make_tag("amb1")));
	advance(1);
	EXPECT_EQ(sound_on(7), loop_tag);
	EXPECT_EQ(last_volume(7), 256);
	// In the running game, without the ambient preference, channel 7 is silent.
	game->state = 2;
	get_sound_preferences()->flags = 0;
	advance(1);
	EXPECT_EQ(channel(7).sound_index, NONE);
	game->state = 0;
}

TEST_F(ambient_sound_test, the_weather_reports_at_the_listener_by_its_formula)
{
	struct row
	{
		int16_t weather, report;
	};
	const row table[] = {{0, 0}, {64, 112}, {128, 192}, {200, 244}, {256, 256}, {300, 256}, {-5, 0}};
	for (const row &r : table) EXPECT_EQ(weather_report_volume(r.weather), r.report) << r.weather;
	// Without weather nothing is reported for it, and nothing without a listener.
	start_with_sources({});
	int16_t count = 0;
	reported_volumes.clear();
	report_ambient_sound_sources_proc(nullptr, &count, record_report);
	EXPECT_EQ(count, 0);
	sound_test_has_listener = false;
	report_ambient_sound_sources_proc(nullptr, &count, record_report);
	EXPECT_TRUE(reported_volumes.empty());
}
