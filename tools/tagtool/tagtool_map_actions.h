// The map actions of a map description, as the mesh kind reads and writes
// them (kinds_map_actions.cpp describes the members).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct marker_data;

// The stored map-action block (records then parameters, big-endian) and its
// record count from a "map_actions" list; references are checked against
// the map's markers. False with `error` set for a bad list.
bool tagtool_encode_map_actions(const nlohmann::json &list, const std::vector<marker_data> &markers, std::vector<uint8_t> &block,
	int32_t *count, std::string &error);
// The list that lays `block` again byte for byte; false when there is none.
bool tagtool_decode_map_actions(const uint8_t *block, size_t size, int32_t count, const std::vector<marker_data> &markers,
	nlohmann::json &list, std::string &error);

// A raw mesh tag (`data`, as "hex" or "file" gave it) laid again through the
// mesh codec with the block of the tag's "map_actions" member.
bool tagtool_relay_mesh_map_actions(const nlohmann::json &tag_source, std::vector<uint8_t> &data, std::string &error);
