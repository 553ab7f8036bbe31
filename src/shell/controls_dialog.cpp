// controls_dialog: the controls panel and the controls dialog.
#include "controls_dialog.h"

#include "errors.h"
#include "preferences_dialog.h"

int16_t modal_control_prefs_dialog(void)
{
	return 0;
}

bool controls_preferences_panel_handler(dialog_data *, int16_t verb, int16_t item)
{
	switch (verb)
	{
	case _panel_item_hit_verb:
		if (item == iCONFIGURE_CONTROLS) modal_control_prefs_dialog();
		break;
	case _panel_setup_verb:
	case _panel_teardown_verb:
	case _panel_commit_verb:
	case _panel_discard_verb:
		break;
	default:
		vhalt();
		break;
	}
	return true;
}
