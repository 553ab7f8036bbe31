// dialogs_registration: hands the world (services_dialogs.h) and the
// renderer (render_services.h) the dialogs' procedures; the program calls it
// at start, before the modules start.
#include "dialogs_private.h"

#include "collections.h"
#include "render_services.h"

namespace {

// A dialog colour for the renderer: false without the interface collection
// or when its colour row lacks the index.
bool render_dialog_color(int16_t index, rgb_color *color)
{
	int16_t collection = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	if (collection == NONE || index < 0) return false;
	const bitmap_data *row = get_sequence_bitmap(collection, _dialog_elements_colors, 0, 0, nullptr, nullptr);
	if (!row || index >= row->width) return false;
	get_dialog_color(color, index);
	return true;
}

} // namespace

void register_dialogs_with_world(void)
{
	dialog_services services = {};
	services.invalidate_dialog_rectangle = invalidate_rectangle_in_dialogs;
	services.get_mesh_display_name_in_plugin_list = entry_point_cache_display_name_in_plugin_list;
	services.open_postgame_carnage_report_dialog = carnage_report_dialog_open;
	services.close_postgame_carnage_report_dialog = carnage_report_dialog_close;
	register_dialog_services(&services);

	render_dialog_services render = {};
	render.get_dialog_color = render_dialog_color;
	register_render_dialog_services(&render);
}
