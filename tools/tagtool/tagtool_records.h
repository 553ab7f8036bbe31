// tagtool_records: kinds whose tags are one fixed-size record, described
// field by field.
//
// A record_description lists a record's fields (name, offset, type, width,
// count, bit or choice names, named elements, nested records); a source
// names the fields that differ from the game's default record, with
// integers, tags ("abcd", null for none or a number), flags (a list of bit
// names or the number), choices (a name or the number), arrays (a list from
// element 0 or, with named elements, an object) and nested records (an
// object, or a list of them). Decoding writes every field that differs from
// the default, so a decoded source builds the same bytes again. A kind of
// this form is a record_kind: its description, the game's default record and
// the swap between the native and the big-endian form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tagtool_kinds.h"

namespace tagtool_records {

#define NAMES(array) array, uint16_t(sizeof(array) / sizeof(array[0]))

enum field_type : uint8_t
{
	_field_int8,
	_field_uint8,
	_field_int16,
	_field_uint16,
	_field_uint32,
	_field_int32,
	_field_tag,
	_field_flags, // width from `width`
	_field_choice, // signed, width from `width`
	_field_record
};

struct record_description;

struct field
{
	const char *name;
	uint16_t offset;
	field_type type;
	uint8_t width; // bytes of one element
	uint16_t count; // elements (1: a scalar)
	const char *const *names; // bit or choice names
	uint16_t name_count;
	const char *const *element_names; // named array elements
	uint16_t element_name_count;
	const record_description *record; // _field_record
};

struct record_description
{
	const field *fields;
	size_t field_count;
	uint16_t size;
};

#define SCALAR(record, member, kind, width) {#member, uint16_t(offsetof(record, member)), kind, width, 1, nullptr, 0, nullptr, 0, nullptr}
#define ARRAY(record, member, kind, width, count) {#member, uint16_t(offsetof(record, member)), kind, width, count, nullptr, 0, nullptr, 0, nullptr}
#define NAMED_ARRAY(record, member, kind, width, count, element_names) \
	{#member, uint16_t(offsetof(record, member)), kind, width, count, nullptr, 0, NAMES(element_names), nullptr}
#define FLAGS(record, member, width, names) {#member, uint16_t(offsetof(record, member)), _field_flags, width, 1, NAMES(names), nullptr, 0, nullptr}
#define CHOICE(record, member, width, names) {#member, uint16_t(offsetof(record, member)), _field_choice, width, 1, NAMES(names), nullptr, 0, nullptr}
#define CHOICE_ARRAY(record, member, width, count, names) \
	{#member, uint16_t(offsetof(record, member)), _field_choice, width, count, NAMES(names), nullptr, 0, nullptr}
#define RECORDS(record, member, count, description) \
	{#member, uint16_t(offsetof(record, member)), _field_record, 0, count, nullptr, 0, nullptr, 0, &description}
#define I8(r, m) SCALAR(r, m, _field_int8, 1)
#define U8(r, m) SCALAR(r, m, _field_uint8, 1)
#define I16(r, m) SCALAR(r, m, _field_int16, 2)
#define U16(r, m) SCALAR(r, m, _field_uint16, 2)
#define U32(r, m) SCALAR(r, m, _field_uint32, 4)
#define I32(r, m) SCALAR(r, m, _field_int32, 4)
#define TAG(r, m) SCALAR(r, m, _field_tag, 4)
#define DESCRIPTION(fields, record) {fields, sizeof(fields) / sizeof(fields[0]), uint16_t(sizeof(record))}

// The members of `object` onto the native record (with `skip_header`, the
// tag's header members are passed over). False with `error` set.
bool encode_record(const nlohmann::json &object, const record_description &description, uint8_t *record, bool skip_header,
	std::string &error);
// The fields of `record` that differ from `defaults`.
nlohmann::json decode_record(const record_description &description, const uint8_t *record, const uint8_t *defaults);
// Every byte of the record belongs to exactly one field (else a decoded
// source would not build the same bytes again).
bool description_covers_record(const record_description &description);

struct record_kind
{
	const record_description *description;
	const void *(*default_record)(void); // native
	void (*swap)(uint8_t *record); // native <-> big-endian, in place
};

bool encode_record_kind(const record_kind &kind, const nlohmann::json &tag_source, std::vector<uint8_t> &data, std::string &error);
// False when the bytes are not one record of the kind.
bool decode_record_kind(const record_kind &kind, const std::vector<uint8_t> &data, nlohmann::json &tag_source);

} // namespace tagtool_records

// A tagtool_kind's two procedures for a record_kind.
#define RECORD_KIND_PROCEDURES(kind) \
	[](const nlohmann::json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error) { \
		return tagtool_records::encode_record_kind(kind, source, data, error); \
	}, \
		[](const std::vector<uint8_t> &data, nlohmann::json &source, std::string &) { \
			return tagtool_records::decode_record_kind(kind, data, source); \
		}
