// The depth sort, the surface categories, the chunks handed to a back end,
// the pre-render hooks and the post effects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "rasterize_scene.h"
#include "render.h"
#include "render_sort.h"
#include "render_test_support.h"

namespace
{

// Builds small surface lists by hand, runs them through postprocess_scene and checks what comes
// out: the depth order of the linked list, the category each surface falls in, and the chunks
// passed to a callback. The helpers append pool records to the fixture's list through the view,
// while get_surface_category gives results kept outside the fixture. A test therefore has to call
// postprocess_scene before it reads a category. The later tests register hooks and effects, then
// drive build_scene or rasterize_scene to see when those run.
class render_sort_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		// A fatal assertion in the base SetUp returns from that function alone, so the failure has
		// to be tested here before the setup goes on.
		if (HasFatalFailure()) return;
		reset_render_test_services();
		new_render_scene(0);
		view = test_view(nullptr);
		view.rasterizer_code = _rasterizer_opengl; // mesh triangles need no vertices here
		// Ties the view to the fixture's list, so that surfaces added through the view land in the
		// list the tests inspect. Tests that start over call new_surface_list on the same object
		// and leave the view as it is.
		view.main_surface_list = new_surface_list(&list);
	}

	// The three corners stay null, so this works only while the view has the rasterizer code
	// chosen in SetUp. The detail key is written before the surface joins the list.
	render_triangle *add_mesh(int32_t z, uint32_t detail = 0, uint16_t flags = 0)
	{
		render_triangle *triangle = test_triangle(_surface_subtype_mesh_triangle, nullptr, nullptr, nullptr, z, flags);
		triangle->detail = detail;
		add_surface_to_surface_list(&view, &triangle->header);
		return triangle;
	}

	render_surface *add_rectangle(int32_t z, uint16_t flags = 0, uint16_t subtype = _surface_subtype_object_rectangle)
	{
		render_rectangle *rectangle = test_rectangle(z, flags, subtype);
		add_surface_to_surface_list(&view, &rectangle->header);
		return &rectangle->header;
	}

	// Returns a copy, so a later sort of the category cannot change a result already taken. An
	// empty category, with a null array and count 0, gives an empty vector.
	std::vector<render_surface *> category(int16_t index)
	{
		const surface_category *c = get_surface_category(index);
		return std::vector<render_surface *>(c->surfaces, c->surfaces + c->count);
	}

	view_data view;
	render_surface_list list;
};

// A category runs farthest to nearest, and the linked list is the same order read backwards. The
// three surfaces at -700 stay a, b, c in the category and so come out as c, b, a in the list.
TEST_F(render_sort_test, equal_keys_keep_their_order_and_the_list_runs_nearest_first)
{
	render_surface *behind = add_rectangle(40); // z > 0: the farthest of all
	render_surface *a = add_rectangle(-700), *b = add_rectangle(-700), *c = add_rectangle(-700);
	render_surface *near = add_rectangle(-10);
	postprocess_scene(&view, &list);
	EXPECT_EQ(category(_surface_category_translucent_objects), (std::vector<render_surface *>{behind, a, b, c, near}));
	EXPECT_EQ(list_surfaces(&list), (std::vector<render_surface *>{near, c, b, a, behind}));
	EXPECT_EQ(list.first_surface, near);
	EXPECT_EQ(list.last_surface, behind);
	EXPECT_EQ(near->previous_surface, nullptr);
	// The reversal puts a, the first added of the three equals, right before the farthest surface.
	EXPECT_EQ(behind->previous_surface, a);
	EXPECT_EQ(behind->next_surface, nullptr);
}

TEST_F(render_sort_test, categories_follow_the_order_of_the_tests)
{
	render_surface *media = &add_mesh(-100, 0, _surface_media_flag)->header;
	render_surface *mesh = &add_mesh(-100)->header;
	// At -90 this is nearer than the mesh at -100, which fixes their order in the category.
	render_surface *discarded_mesh = &add_mesh(-90, 0, _surface_discarded_flag)->header;
	render_triangle *reflective = test_triangle(_surface_subtype_object_triangle, nullptr, nullptr, nullptr, -100, _surface_media_flag);
	list.override_precise_z = 0;
	view.rasterizer_code = _rasterizer_opengl;
	// object triangles would be clipped: give them keys and append them as the builders' lists do
	render_surface *reflection = add_rectangle(-100, _surface_reflection_flag);
	render_surface *text = add_rectangle(-100, 0, _surface_subtype_text_rectangle);
	render_surface *filled = add_rectangle(-100, 0, _surface_subtype_filled_rectangle);
	// Made but not added here; it joins the list in the loop below.
	render_surface *discarded = &test_rectangle(-100, _surface_discarded_flag)->header;
	render_surface *media_rectangle = add_rectangle(-100, _surface_media_flag);
	render_model_triangle *model = render_new<render_model_triangle>();
	*model = {};
	model->header.flags = build_surface_flag_word(0, _surface_type_triangle, _surface_subtype_model_triangle);
	model->header.z = -100;
	render_model_triangle *transparent_model = render_new<render_model_triangle>();
	*transparent_model = *model;
	// The flag is set after the copy, so the two model triangles differ in it alone: one is
	// expected among the opaque objects, the other among the translucent.
	render_surface_add_flags(&transparent_model->header, _surface_transparent_flag);
	for (render_surface *surface : {&reflective->header, &model->header, &transparent_model->header, discarded})
	{
		// the precise key and a place at the tail, without the clip (no vertices)
		render_surface_add_flags(surface, _surface_precise_z_flag);
		// A positive key sorts as farthest, like z 40 in the first test. That is why these late
		// arrivals are expected ahead of surfaces at -100, for example reflective before
		// media_rectangle.
		surface->precise_z = 1;
		// Reads the old tail before it is moved, and needs a list that is not empty; the surfaces
		// added above see to that. The new tail's next link is still null from the clearing of its
		// record.
		surface->previous_surface = list.last_surface;
		list.last_surface->next_surface = surface;
		list.last_surface = surface;
		list.surface_count++;
	}
	postprocess_scene(&view, &list);

	EXPECT_EQ(category(_surface_category_media), std::vector<render_surface *>{media});
	EXPECT_EQ(category(_surface_category_mesh), (std::vector<render_surface *>{mesh, discarded_mesh}))
		<< "mesh triangles are placed by the media flag alone";
	EXPECT_EQ(category(_surface_category_reflective_objects), (std::vector<render_surface *>{&reflective->header, media_rectangle}));
	// The rectangle with the media flag is reported in the log, yet still lands in a category.
	EXPECT_NE(log_text().find("media surfaces must be triangles"), std::string::npos);
	EXPECT_EQ(category(_surface_category_reflections), std::vector<render_surface *>{reflection});
	EXPECT_EQ(category(_surface_category_opaque_objects), std::vector<render_surface *>{&model->header});
	EXPECT_EQ(category(_surface_category_text_rectangles), std::vector<render_surface *>{text});
	EXPECT_EQ(category(_surface_category_translucent_objects), (std::vector<render_surface *>{&transparent_model->header, filled}));
	EXPECT_EQ(category(_surface_category_discarded), std::vector<render_surface *>{discarded});
	// the runs are consecutive parts of one array, category 0 first
	for (int16_t c = 1; c < NUMBER_OF_SURFACE_CATEGORIES; ++c)
	{
		const surface_category *previous = get_surface_category(int16_t(c - 1)), *current = get_surface_category(c);
		// An empty category may have a null array, so neighbours are compared only when both hold
		// surfaces.
		if (previous->count && current->count)
		{
			EXPECT_EQ(previous->surfaces + previous->count, current->surfaces) << c;
		}
	}
}

TEST_F(render_sort_test, an_empty_list_leaves_every_category_empty)
{
	// Fills a category first, so the second pass has to replace old results and not merely find
	// none.
	add_rectangle(-5);
	postprocess_scene(&view, &list);
	new_surface_list(&list);
	postprocess_scene(&view, &list);
	for (int16_t c = 0; c < NUMBER_OF_SURFACE_CATEGORIES; ++c)
	{
		EXPECT_EQ(get_surface_category(c)->count, 0u);
		EXPECT_EQ(get_surface_category(c)->surfaces, nullptr);
		EXPECT_FALSE(get_surface_category(c)->sorted);
	}
}

struct chunk_log
{
	std::vector<std::vector<render_surface *>> chunks;
};

// Each call adds one inner vector, so the log shows where the chunks were cut as well as the
// order. The pointers are copied because the category's array may be reordered by a later call.
void log_chunk(void *context, render_surface **surfaces, int32_t count)
{
	static_cast<chunk_log *>(context)->chunks.emplace_back(surfaces, surfaces + count);
}

// The depths put the surfaces in the order a, b, c, d, and their masked keys are 2, 1, 2, 1. The
// unsorted calls come first because the category stays marked as sorted afterwards.
TEST_F(render_sort_test, texture_sort_and_chunks)
{
	// detail keys: bits 9-29 count; bit 0 and bit 30 do not
	render_surface *a = &add_mesh(-900, 2u << 9)->header;
	render_surface *b = &add_mesh(-800, (1u << 9) | 1u)->header;
	render_surface *c = &add_mesh(-700, (2u << 9) | (1u << 30))->header;
	render_surface *d = &add_mesh(-600, 1u << 9)->header;
	postprocess_scene(&view, &list);
	surface_category *mesh = get_surface_category(_surface_category_mesh);

	chunk_log unsorted;
	// A limit of 3 cuts four surfaces into 3 and 1; the limit 0 below means no cut at all.
	rasterize_surface_category(&unsorted, mesh, 3, false, 0, log_chunk);
	EXPECT_EQ(unsorted.chunks, (std::vector<std::vector<render_surface *>>{{a, b, c}, {d}}));
	chunk_log whole;
	rasterize_surface_category(&whole, mesh, 0, false, 0, log_chunk);
	EXPECT_EQ(whole.chunks, (std::vector<std::vector<render_surface *>>{{a, b, c, d}}));
	EXPECT_FALSE(mesh->sorted);

	chunk_log sorted;
	// The limit of 100 is never reached, so the cut between d and a comes from the key changing
	// from 1 to 2.
	rasterize_surface_category(&sorted, mesh, 100, true, 0, log_chunk);
	EXPECT_TRUE(mesh->sorted);
	EXPECT_EQ(sorted.chunks, (std::vector<std::vector<render_surface *>>{{b, d}, {a, c}})) << "stable by the masked key";
	chunk_log one_at_a_time;
	rasterize_surface_category(&one_at_a_time, mesh, -1, true, 0, log_chunk);
	EXPECT_EQ(one_at_a_time.chunks, (std::vector<std::vector<render_surface *>>{{b}, {d}, {a}, {c}}));
	// a user mask cuts finer than the sort: bit 0 of b's key
	chunk_log by_user_mask;
	// With all bits counted a and c part as well, since c has bit 30 set. The order is that of the
	// earlier sort.
	rasterize_surface_category(&by_user_mask, mesh, 100, true, 0xffffffffu, log_chunk);
	EXPECT_EQ(by_user_mask.chunks, (std::vector<std::vector<render_surface *>>{{b}, {d}, {a}, {c}}));
}

TEST_F(render_sort_test, a_category_of_one_is_drawn_as_one_chunk_unsorted)
{
	render_surface *only = &add_mesh(-50, 7u << 9)->header;
	add_rectangle(-20);
	postprocess_scene(&view, &list);
	chunk_log log;
	rasterize_surface_category(&log, get_surface_category(_surface_category_mesh), 1, true, 0, log_chunk);
	EXPECT_EQ(log.chunks, (std::vector<std::vector<render_surface *>>{{only}}));
	// a category without a sort key is never touched by a sort
	surface_category *translucent = get_surface_category(_surface_category_translucent_objects);
	// Sorting this category by key would lose its farthest-to-nearest order.
	sort_surface_category(translucent, 0);
	EXPECT_FALSE(translucent->sorted);
}

// ---------------------------------------------------------------- hooks

int32_t hook_calls = 0;

void interface_hook(view_data *view, mesh_region *, render_surface_list *)
{
	++hook_calls;
	// By its own z this would lie far behind the world surface at -1, so coming out first proves
	// that hooks' surfaces are placed by something other than z.
	add_surface_to_surface_list(view, &test_rectangle(-5000)->header);
}

void particle_hook(view_data *view, mesh_region *, render_surface_list *)
{
	++hook_calls;
	add_surface_to_surface_list(view, &test_rectangle(-6000)->header);
}

void world_stage(view_data *view)
{
	add_surface_to_surface_list(view, &test_rectangle(-1)->header);
}

TEST_F(render_sort_test, prerender_hooks_are_nearest_and_a_third_is_refused)
{
	EXPECT_EQ(register_prerender_effect(-1, interface_hook), -1);
	EXPECT_EQ(register_prerender_effect(-2, particle_hook), -2);
	// Reuses a hook that counts its calls: had the third registration been accepted, hook_calls
	// would reach 3.
	register_prerender_effect(7, interface_hook);
	EXPECT_NE(log_text().find("number_of_registered_pre_effects<MAXIMUM_NUMBER_OF_REGISTERED_PRE_EFFECTS"), std::string::npos);
	set_render_scene_stage(_scene_stage_objects, world_stage);

	new_surface_list(&list);
	build_scene(&view, &list);
	EXPECT_EQ(hook_calls, 2);
	// The override must be back to 0 once the hooks are done, or surfaces added later would take
	// the hooks' place in depth.
	EXPECT_EQ(list.override_precise_z, 0);
	postprocess_scene(&view, &list);
	std::vector<render_surface *> surfaces = list_surfaces(&list);
	ASSERT_EQ(surfaces.size(), 3u);
	EXPECT_EQ(surfaces[0]->z, -5000) << "the interface's overlays nearest of all";
	EXPECT_EQ(surfaces[1]->z, -6000);
	EXPECT_EQ(surfaces[2]->z, -1) << "the nearest world surface still behind the hooks'";

	// no pre-render hooks when rasterization effects are omitted
	view.flags |= _render_view_omit_rasterization_effects_flag;
	new_surface_list(&list);
	build_scene(&view, &list);
	EXPECT_EQ(hook_calls, 2);
	EXPECT_EQ(list.surface_count, 1);
	// The stage is registered outside the fixture, so it is cleared here to keep later scenes from
	// calling it.
	set_render_scene_stage(_scene_stage_objects, nullptr);
}

// Global because the effects are plain function pointers, and a lambda that captures cannot become
// one.
std::string effect_order;

TEST_F(render_sort_test, post_effects_run_highest_priority_first_and_a_ninth_is_refused)
{
	postrasterization_effect_proc procs[] = {
		[](view_data *) { effect_order += "a"; }, [](view_data *) { effect_order += "b"; }, [](view_data *) { effect_order += "c"; },
		[](view_data *) { effect_order += "d"; }, [](view_data *) { effect_order += "e"; }, [](view_data *) { effect_order += "f"; },
		[](view_data *) { effect_order += "g"; }, [](view_data *) { effect_order += "h"; }, [](view_data *) { effect_order += "i"; },
	};
	// From highest to lowest: b and e (3), d (2), f and h (1), a (0), c (-100), g (-500). The
	// ninth, i, has the top priority 9, so it would show at the front if it were accepted.
	const int32_t priorities[] = {0, 3, -100, 2, 3, 1, -500, 1, 9};
	for (int i = 0; i < 9; ++i) register_postrasterization_effect(priorities[i], procs[i]);
	EXPECT_NE(log_text().find("number_of_registered_post_effects<MAXIMUM_NUMBER_OF_REGISTERED_POST_EFFECTS"), std::string::npos);

	bitmap_data *screen = new_bitmap(64, 48, 0, _32bit_encoding, 0);
	view_data frame = test_view(screen);
	new_surface_list(&list);
	postprocess_scene(&frame, &list);
	rasterize_scene(&frame, &list);
	// Fatal, since substr throws when its start lies past the end of a shorter string.
	ASSERT_EQ(effect_order.size(), 8u) << "the ninth effect never runs";
	EXPECT_EQ(effect_order.substr(2, 1), "d");
	// Effects of equal priority may run in either order, so both are accepted.
	EXPECT_TRUE(effect_order.substr(3, 2) == "fh" || effect_order.substr(3, 2) == "hf");
	EXPECT_EQ(effect_order.substr(5), "acg");
	EXPECT_TRUE(effect_order.substr(0, 2) == "be" || effect_order.substr(0, 2) == "eb") << "both 3s before the 2";

	effect_order.clear();
	frame.flags |= _render_view_omit_rasterization_effects_flag;
	rasterize_scene(&frame, &list);
	EXPECT_EQ(effect_order, "");
	dispose_pointer(screen);
}

} // namespace
