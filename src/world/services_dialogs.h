// services_dialogs: what the world and the units need of dialogs and
// controls (subsystem 7).
//
// Dialogs are built later and register with register_dialog_services;
// until then (and headless) nothing is redrawn and no map has a printed
// name. Same pattern as services_sound.h.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"

struct dialog_services
{
	// Marks a screen rectangle for redrawing in every visible dialog over it.
	void (*invalidate_dialog_rectangle)(const rectangle2d *bounds);
	// The map's printed name from an encoded plugin list ("" when not found);
	// writes at most name_buffer_length bytes, terminated.
	bool (*get_mesh_display_name_in_plugin_list)(tag subgroup, char *name_buffer, int32_t name_buffer_length,
		const void *plugin_buffer, int32_t plugin_buffer_size);
	// The post-game carnage report ('pocr'): opened when a replay ends,
	// closed when the game is left (it pauses and resumes the game).
	void (*open_postgame_carnage_report_dialog)(void);
	void (*close_postgame_carnage_report_dialog)(void);
};

void register_dialog_services(const dialog_services *services);

void invalidate_dialog_rectangle(const rectangle2d *bounds);
bool get_mesh_display_name_in_plugin_list(tag subgroup, char *name_buffer, int32_t name_buffer_length,
	const void *plugin_buffer, int32_t plugin_buffer_size);
// Headless: no dialog opens.
void open_postgame_carnage_report_dialog(void);
void close_postgame_carnage_report_dialog(void);
