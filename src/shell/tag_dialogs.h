// tag_dialogs: the dialogs over the tags a player names (films and saved
// games): choosing one from a list, naming a new one (with a warning before
// one of the same name is replaced), renaming one, confirming a deletion,
// and the list of saved games with their pictures and dates.
//
// Each dialog opens from its dialog tag; a tag that is missing opens
// nothing and the call answers as Cancel would. The prompts of the replace
// and delete questions are formats of the string list 'irp!' with one "%s"
// for the name; a string whose conversions are not exactly one "%s" is
// logged and shown as it stands.
//
// The name rules of a new name: at most 31 characters, at least one
// visible character, no leading "." (such files are never loaded), and
// never the forbidden name (the last film's). Names are compared with the
// existing tags of the group without regard to case.
//
// What the dialogs need of the films (the version filter, a recording's
// missing plugins, a saved game's picture) comes through the shell's film
// hooks and the dialogs' services, with the defaults of a build without
// films. Main thread only; each dialog runs modally and is closed before
// its call returns.
#pragma once

#include <cstdint>
#include <functional>

#include "cseries.h"
#include "dialogs.h"

struct bitmap_data;

constexpr tag STANDARD_GET_TAG = make_tag("stgt");
constexpr tag STANDARD_PUT_TAG_DIALOG = make_tag("stpt");
constexpr tag SURE_YOU_WANT_TO_REPLACE_DIALOG = make_tag("suyw");
constexpr tag SURE_YOU_WANT_TO_DELETE_DIALOG = make_tag("su01");
constexpr tag STANDARD_GET_SAVEGAME_TAG = make_tag("opsg");
constexpr tag INTERNAL_REPLAY_PROMPTS_TAG = make_tag("irp!");
constexpr tag PUT_TAG_BACKGROUND_TAG = make_tag("insh");
constexpr tag QUESTION_BACKGROUND_TAG = make_tag("innb");
constexpr tag LOAD_GAME_BACKGROUND_TAG = make_tag("in#1");

enum : int16_t
{
	// 'stgt'
	iGET_PROMPT = 3,
	iFILES_TO_GET_LIST = 4,
	// 'stpt'
	iNEW_TAG_NAME = 3,
	iFILES_TO_PUT_LIST = 4,
	iPUT_PROMPT = 5,
	// 'suyw', 'su01'
	iREPLACE_PROMPT = 3,
	iDELETE = 1,
	iDELETE_PROMPT = 3,
	// 'opsg' (iGET_PROMPT and iFILES_TO_GET_LIST as 'stgt')
	iSNAPSHOT = 5,
	iDELETE_GAME = 6,
	iDATE = 7
};

enum : int16_t
{
	_replace_saved_game_string_index = 0,
	_delete_saved_game_string_index = 1,
	_replace_film_string_index = 2,
	_delete_film_string_index = 3
};

enum
{
	MAXIMUM_TAG_DIALOG_PROMPT_LENGTH = 99,
	TAG_DIALOG_NAME_SIZE = 32 // 31 characters and the terminator
};

// The chosen tag index, -1 on Cancel.
int32_t bitmap_standard_get_tag(const char *prompt, tag group, tag_list_filter_proc filter_proc, void *filter_proc_user_data);
// Creates a new (empty) local tag under the name the user gives; its
// index, -1 on Cancel or when it cannot be created.
int32_t bitmap_standard_put_tag(const char *prompt, tag group, const char *default_name, int16_t version, const char *forbidden_name);
// The same dialog, answering only the accepted name (false on Cancel), for
// callers that write the tag whole themselves.
bool bitmap_standard_put_tag_name(const char *prompt, tag group, const char *default_name, const char *forbidden_name,
	char name[TAG_DIALOG_NAME_SIZE]);
// Lets the user rename the tag; *tag_index follows the rename. True when
// it was renamed. The new name follows the rules of a new name (a name
// beginning with "." would hide the tag for good), `forbidden_name` (none
// for none) included.
bool bitmap_rename_tag(int32_t *tag_index, const char *prompt, tag group, const char *forbidden_name = nullptr);
// True when no tag of the group has that name (in any letter case), or the
// user agrees to replace it.
// The loop of a dialog that asks for a name: a hit on the name item calls
// `refresh`, OK reads the name (at most `size` bytes with its terminator)
// and closes the dialog when `accept` takes it; Cancel (item 2) answers false.
bool run_name_dialog(dialog_data *dialog, int16_t name_item, char *name, size_t size, const std::function<void()> &refresh,
	const std::function<bool(const char *name)> &accept);
bool unique_name_or_desires_replacement(tag group, const char *name);
bool sure_you_want_to_delete(int32_t tag_index, tag group);
// The chosen saved game's tag index, or -1.
int32_t select_game_to_load_dialog(void);
// Fills the saved-game list of an open 'opsg' and shows the selection; the
// selected tag index.
int32_t setup_save_game_list(dialog_data *dialog);

// Whether a new name may be confirmed (the rules above).
bool tag_name_is_acceptable(const char *name, const char *forbidden_name);
// `format` with `name` for its one "%s" into `text` (at most `size` - 1
// characters); a format with other conversions is logged and copied as it
// stands.
void format_tag_prompt(char *text, size_t size, const char *format, const char *name);

// For the films' own dialogs: the background collection, when the data
// have it; a picture shown in a picture item (copied into the dialogs'
// encoding); a saved game's picture in a picture item (none clears it).
void set_tag_dialog_background(dialog_data *dialog, tag collection_tag);
void show_picture_in_item(dialog_data *dialog, int16_t item, const bitmap_data *picture);
void show_saved_game_picture(dialog_data *dialog, int16_t item, int32_t tag_index);
