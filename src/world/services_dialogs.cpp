// services_dialogs: headless defaults until the dialogs register.
#include "services_dialogs.h"

#include "lockstep.h"

// Forwards dialog requests through one static table of function pointers that starts out filled
// with do-nothing defaults. Registration overwrites the slots a caller supplies, and the public
// functions call whatever their slot then holds, with no null test, since no slot is ever empty.
static void default_invalidate_dialog_rectangle(const rectangle2d *) {}

static bool default_get_mesh_display_name_in_plugin_list(tag, char *name_buffer, int32_t name_buffer_length, const void *,
	int32_t)
{
	// A caller that ignores the false result still reads an empty string instead of stale bytes. A
	// null buffer or a length of 0 has no room for the terminator and is left alone.
	if (name_buffer && name_buffer_length > 0) name_buffer[0] = 0;
	return false;
}

static void default_no_dialog(void) {}

static dialog_services dialog_services_globals = {
	default_invalidate_dialog_rectangle,
	default_get_mesh_display_name_in_plugin_list,
	default_no_dialog, // open_postgame_carnage_report_dialog
	default_no_dialog, // close_postgame_carnage_report_dialog
};

void register_dialog_services(const dialog_services *services)
{
	// A null entry keeps what the slot held, default or earlier registration, so the table can be
	// filled over several calls.
	dialog_services &table = dialog_services_globals;
	if (services->invalidate_dialog_rectangle) table.invalidate_dialog_rectangle = services->invalidate_dialog_rectangle;
	if (services->get_mesh_display_name_in_plugin_list)
		table.get_mesh_display_name_in_plugin_list = services->get_mesh_display_name_in_plugin_list;
	if (services->open_postgame_carnage_report_dialog)
		table.open_postgame_carnage_report_dialog = services->open_postgame_carnage_report_dialog;
	if (services->close_postgame_carnage_report_dialog)
		table.close_postgame_carnage_report_dialog = services->close_postgame_carnage_report_dialog;
}

void invalidate_dialog_rectangle(const rectangle2d *bounds)
{
	dialog_services_globals.invalidate_dialog_rectangle(bounds);
}

bool get_mesh_display_name_in_plugin_list(tag subgroup, char *name_buffer, int32_t name_buffer_length,
	const void *plugin_buffer, int32_t plugin_buffer_size)
{
	return dialog_services_globals.get_mesh_display_name_in_plugin_list(subgroup, name_buffer, name_buffer_length,
		plugin_buffer, plugin_buffer_size);
}

void open_postgame_carnage_report_dialog(void)
{
	dialog_services_globals.open_postgame_carnage_report_dialog();
}

void close_postgame_carnage_report_dialog(void)
{
	dialog_services_globals.close_postgame_carnage_report_dialog();
}
