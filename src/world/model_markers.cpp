// model_markers: the markers that place models, model animations and the
// connectors' posts: the palette-entry and create procedures of the model
// and model animation marker types, and the connectors built from the
// mesh's saved records once the markers have placed their scenery.
//
// A model or an animation placed by a marker takes the marker's identifier;
// the marker records what it created (data_index, data_identifier) and its
// palette entry counts it. A saved connector's slot names a scenery marker by
// identifier; a marker that is not there leaves the slot empty (NONE), which
// the connector's first update drops.
#include "connectors.h"
#include "errors.h"
#include "markers.h"
#include "mesh.h"
#include "model_animations.h"
#include "models.h"

#include "lockstep.h"

void register_model_marker_procedures(void)
{
	const marker_type_procedures models = {new_model_palette_entry, new_model_from_marker, delete_model};
	register_marker_type_procedures(_marker_model, &models);
	const marker_type_procedures animations = {new_model_animation_palette_entry, new_model_animation_from_marker, delete_model_animation};
	register_marker_type_procedures(_marker_model_animation, &animations);
}

// ---------------------------------------------------------------- models

int16_t new_model_from_marker(marker_data *marker)
{
	marker->data_index = NONE;
	marker_palette_entry *entry = get_marker_palette_entry(_marker_model, marker->palette_index);
	if (!entry) return NONE;
	new_model_data request = {};
	request.type = entry->tag_index;
	request.permutation_index = get_marker_user_data_word(marker);
	request.position = marker->location.position;
	request.yaw = marker->location.yaw;
	request.pitch = marker->location.pitch;
	request.owner_model_animation_index = NONE;
	const int16_t model_index = new_model(&request);
	if (model_index == NONE) return NONE;
	marker->data_index = model_index;
	marker->data_identifier = set_model_identifier(model_index, marker->identifier);
	entry->count = int16_t(entry->count + 1);
	return model_index;
}

void new_model_palette_entry(marker_palette_entry *entry)
{
	if (entry->team_index == 0) entry->team_index = NONE;
	if (entry->team_index != NONE) log_message(VAEL_HERE, "assert: %s", "entry->team_index==NONE");
	entry->tag_index = get_model_definition_index(entry->tag);
}

// ---------------------------------------------------------------- model animations

int16_t new_model_animation_from_marker(marker_data *marker)
{
	marker->data_index = NONE;
	marker_palette_entry *entry = get_marker_palette_entry(_marker_model_animation, marker->palette_index);
	if (!entry) return NONE;
	new_model_animation_data request = {};
	request.type = entry->tag_index;
	request.location.position = marker->location.position;
	request.location.pitch = marker->location.pitch;
	const int16_t index = new_model_animation(&request);
	if (index == NONE) return NONE;
	marker->data_index = index;
	marker->data_identifier = set_model_animation_identifier(index, marker->identifier);
	entry->count = int16_t(entry->count + 1);
	return index;
}

void new_model_animation_palette_entry(marker_palette_entry *entry)
{
	entry->tag_index = get_model_animation_definition_index(entry->tag);
}

// ---------------------------------------------------------------- connectors

void create_connectors_for_new_map(void)
{
	const mesh_header *header = get_mesh_header();
	if (!header || header->connector_type == NONE) return;
	int32_t count = 0;
	const uint8_t *stored = get_mesh_connector_data(&count);
	if (!stored) return;
	for (int32_t n = 0; n < count; ++n)
	{
		saved_connector_data saved;
		decode_saved_connector(stored + n * SAVED_CONNECTOR_SIZE, &saved);
		if (saved.count > MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS)
		{
			error_message(_error_data_corrupted, VAEL_HERE, "saved connector #%d has #%d objects (at most #%d).", int(n), saved.count,
				MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS);
			continue;
		}
		new_connector_from_saved_data(header->connector_type, &saved);
	}
}

int16_t new_connector_from_saved_data(int16_t type, const saved_connector_data *saved)
{
	if (saved->count > MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS) return NONE;
	new_connector_data request = {};
	request.type = type;
	request.connector_count = saved->count;
	for (int32_t i = 0; i < saved->count; ++i)
	{
		// A marker that is not there leaves its slot empty; the first update drops it.
		const marker_data *marker = get_marker_by_identifier(_marker_scenery, saved->identifiers[i]);
		request.object_id[i] = marker ? id_pair{marker->data_index, marker->data_identifier} : id_pair{NONE, NONE};
	}
	return new_connector(&request);
}

