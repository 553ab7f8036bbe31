// tagtool kinds: how the readable JSON of one tag becomes the tag's bytes
// and back.
//
// A kind is one row of a table keyed by group tag: a tag of that group whose
// source gives no raw data ("text", "file", "hex", "fields") is encoded by
// the group's kind, and `tagtool source` decodes its bytes with the same
// kind. A tag may also name a kind explicitly with "kind".
//
// Adding kinds: write tools/tagtool/kinds_<name>.cpp with a function
// `void tagtool_register_<name>_kinds(void)` that calls tagtool_register_kind
// once per row (rows are static const, so the table keeps pointers), add the
// file to the tagtool sources in tools/tagtool/CMakeLists.txt and the call to
// tagtool_register_all_kinds in kinds_table.cpp. kinds_raw.cpp is the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cseries.h"
#include "tagtool_bytes.h"

struct tagtool_kind_context
{
	std::filesystem::path source_directory; // files named by a source are found from here
	std::string tag_name; // for messages
};

// Fills `data` with the tag's bytes (big-endian) from the fields of
// `tag_source`, the tag's whole JSON object. False with `error` set when the
// source is wrong.
typedef bool (*tagtool_encode_proc)(const nlohmann::json &tag_source, const tagtool_kind_context &context,
	std::vector<uint8_t> &data, std::string &error);

// Adds the kind's fields for `data` to `tag_source` (which already holds
// the header fields). False when the bytes do not fit the kind; the tool
// then writes them raw.
typedef bool (*tagtool_decode_proc)(const std::vector<uint8_t> &data, nlohmann::json &tag_source, std::string &error);

struct tagtool_kind
{
	const char *name; // the value of "kind" in a source
	tag group_tag; // the group that uses it by default; NONE_TAG for none
	tagtool_encode_proc encode;
	tagtool_decode_proc decode; // null: always written raw
};

enum
{
	MAXIMUM_TAGTOOL_KINDS = 128
};

// Rows must outlive the tool's run. A second kind for one group, or a
// second kind of one name, is refused with a message.
bool tagtool_register_kind(const tagtool_kind *kind);
const tagtool_kind *tagtool_find_kind_by_name(const std::string &name);
const tagtool_kind *tagtool_find_kind_for_group(tag group_tag);

// Registers every kind (kinds_table.cpp); called once at start.
void tagtool_register_all_kinds(void);

// ---------------------------------------------------------------- helpers for kinds

// The four bytes of a four-character code, or false.
bool tagtool_parse_tag(const nlohmann::json &value, tag *result);
std::string tagtool_tag_text(tag code);

// An integer member `key` of `object` within [minimum, maximum]; absent
// gives `default_value`. False with `error` set otherwise.
bool tagtool_get_integer(const nlohmann::json &object, const char *key, int64_t minimum, int64_t maximum,
	int64_t default_value, int64_t *value, std::string &error);

// A 16-bit integer member, as tagtool_get_integer.
bool tagtool_member_int16(const nlohmann::json &object, const char *key, int16_t default_value, int16_t *value, std::string &error);
// A four-character tag member `key`; absent or null gives NONE_TAG, unless
// `required`. False with `error` set otherwise.
bool tagtool_member_tag(const nlohmann::json &object, const char *key, bool required, tag *value, std::string &error);
// A tag as a source writes it: its four characters, null for NONE_TAG.
nlohmann::json tagtool_tag_json(tag value);
// Whether `source`, decoded from `data`, builds `data` again: a decoder
// that cannot say so gives the tag up as raw bytes.
bool tagtool_rebuilds_identically(const tagtool_kind &kind, const nlohmann::json &source, const std::vector<uint8_t> &data);

// Big-endian appends: tagtool_put8, tagtool_put16, tagtool_put32 (tagtool_bytes.h).
// `text` in a field of `size` bytes, zero-padded; false when it does not
// fit with its terminator.
bool tagtool_put_text(std::vector<uint8_t> &data, const std::string &text, size_t size);

bool tagtool_parse_hex(const std::string &text, std::vector<uint8_t> &data, std::string &error);
std::string tagtool_hex_text(const std::vector<uint8_t> &data);

// ---------------------------------------------------------------- files a source names

enum
{
	// The most a file named by a source may hold: one tag of it, with its
	// header and an entry point, still fits the 32-bit size of a tag file.
	TAGTOOL_MAXIMUM_SOURCE_FILE_SIZE = 0x7fffffff - 128 - 112 - 64
};

// Reads the whole of `path`, a file a source names: only a regular file of
// at most TAGTOOL_MAXIMUM_SOURCE_FILE_SIZE bytes (never a folder, a device
// or a pipe, which would never end or never come). The file becomes one of
// the run's inputs. False with `error` set otherwise.
bool tagtool_read_source_file(const std::filesystem::path &path, std::vector<uint8_t> &data, std::string &error);
// A file that a kind reads by other means is one of the run's inputs too:
// no output may replace it.
void tagtool_note_input_file(const std::filesystem::path &path);
// Whether `path` names one of the run's inputs (the same file, by device and
// inode, whatever the path says).
bool tagtool_is_input_file(const std::filesystem::path &path);
