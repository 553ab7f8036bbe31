// tag_file_format: the bytes of tag files on disk, their reader and writer.
//
// A monolithic tag file is four blocks with no gaps: a 128-byte header, the
// entry points (112 bytes each, one per map the file offers), the tag
// headers (64 bytes each) and the tags' data. A local tag file is one
// 64-byte tag header followed by that tag's data. Every field is big-endian
// on disk and is encoded and decoded field by field; the structs below are
// the machine-order forms.
//
// The data checksum of a file is crc_krel over the data of its tags in
// header order: the CRC-32 register (reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF) WITHOUT the final complement, so it is not calculate_data_crc.
//
// Reading never trusts the file: every count, offset and size is checked in
// 64-bit arithmetic against the file's real length before it is used, and a
// damaged file is refused with the recorded error the format asks for.
// Names stored in files are not trusted either: the name rule
// (fix_tag_file_name) decides what a valid tag or file name is.
//
// The reader and writer of whole files keep no state between calls; the
// parts that register tags or read loaded tags go through the tag-file
// system (tag_files.h) and the plugin table (plugins.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"

struct file_reference;

// ---------------------------------------------------------------- constants

enum : int16_t
{
	_tag_file_type_local = 0, // a single-file local tag
	_tag_file_type_plugin,
	_tag_file_type_patch,
	_tag_file_type_foundation,
	_tag_file_type_cache,
	_tag_file_type_interface,
	_tag_file_type_add_on,
	NUMBER_OF_TAG_FILE_TYPES
};

enum
{
	FOUNDATION_TAG_FILE_VERSION = 0,
	MAXIMUM_PATCH_VERSION = 16,

	TAG_NAME_LENGTH = 31,
	TAG_FILE_NAME_LENGTH = 31,
	ENTRY_POINT_NAME_LENGTH = 63,
	TAG_FILE_URL_LENGTH = 63,

	// A monolithic file holds at most this many tags.
	MAXIMUM_TAG_FILE_TAG_COUNT = 31999,

	TAG_FILE_HEADER_SIZE = 128,
	TAG_FILE_ENTRY_POINT_SIZE = 112,
	TAG_HEADER_SIZE = 64,
	// A local tag's data begin right after its header.
	LOCAL_TAG_DATA_OFFSET = TAG_HEADER_SIZE,

	BUILD_MONOLITHIC_FILE_BUFFER_SIZE = 524288
};

enum
{
	_tag_file_block_header = 0,
	_tag_file_block_entry_points,
	_tag_file_block_tag_headers,
	_tag_file_block_tag_data,
	NUMBER_OF_TAG_FILE_BLOCKS
};

enum
{
	_tag_file_is_game_critical_bit = 0,
	_tag_file_is_game_critical_flag = 1 << _tag_file_is_game_critical_bit
};

enum
{
	_tag_header_is_shadowed_bit = 0,
	_tag_header_is_shadowed_flag = 1 << _tag_header_is_shadowed_bit
};

constexpr tag TAG_FILE_HEADER_SIGNATURE = make_tag("dng2");
constexpr tag TAG_HEADER_SIGNATURE = make_tag("vae2");

// ---------------------------------------------------------------- records (machine order)

struct tag_file_header
{
	int16_t type;
	int16_t version; // meaning depends on `type`
	char name[TAG_FILE_NAME_LENGTH + 1]; // written, never trusted: readers use the file's own name
	char url[TAG_FILE_URL_LENGTH + 1];
	int16_t entry_point_count;
	int16_t tag_count;
	uint32_t checksum; // crc_krel of all tag data
	uint32_t flags;
	int32_t size; // length of the whole file
	uint32_t header_checksum; // crc_krel of the 128 on-disk bytes with this field zero; never checked
	uint32_t unused;
	tag signature; // TAG_FILE_HEADER_SIGNATURE
};
static_assert(sizeof(tag_file_header) == TAG_FILE_HEADER_SIZE);
static_assert(offsetof(tag_file_header, entry_point_count) == 100);
static_assert(offsetof(tag_file_header, signature) == 124);

struct tag_file_entry_point
{
	tag subgroup_tag; // of the map's 'mesh' tag
	uint32_t unused[2];
	uint32_t user_data;
	char name[TAG_NAME_LENGTH + 1];
	char printed_name[ENTRY_POINT_NAME_LENGTH + 1];
};
static_assert(sizeof(tag_file_entry_point) == TAG_FILE_ENTRY_POINT_SIZE);
static_assert(offsetof(tag_file_entry_point, name) == 16);

struct tag_header
{
	int16_t identifier; // in memory the datum identifier; ignored on disk
	uint8_t flags; // _tag_header_is_shadowed_bit, recomputed on loading
	int8_t type; // tag-file type of the file holding the tag
	char name[TAG_NAME_LENGTH + 1];
	tag group_tag;
	tag subgroup_tag;
	int32_t offset; // file offset of the data (LOCAL_TAG_DATA_OFFSET for a local tag)
	int32_t size;
	uint32_t user_data;
	int16_t version;
	int8_t foundation_tag_file_index; // -1..4
	int8_t owner_index; // in memory the tag-file slot, -1 for a local tag; ignored on disk
	tag signature; // TAG_HEADER_SIGNATURE
};
static_assert(sizeof(tag_header) == TAG_HEADER_SIZE);
static_assert(offsetof(tag_header, group_tag) == 36);
static_assert(offsetof(tag_header, version) == 56);

// Field-by-field conversion between the machine-order records and their
// big-endian bytes. Decoding a name field forces its last byte to zero.
void tag_file_header_encode(const tag_file_header *header, uint8_t bytes[TAG_FILE_HEADER_SIZE]);
void tag_file_header_decode(const uint8_t bytes[TAG_FILE_HEADER_SIZE], tag_file_header *header);
void tag_file_entry_point_encode(const tag_file_entry_point *entry_point, uint8_t bytes[TAG_FILE_ENTRY_POINT_SIZE]);
void tag_file_entry_point_decode(const uint8_t bytes[TAG_FILE_ENTRY_POINT_SIZE], tag_file_entry_point *entry_point);
void tag_header_encode(const tag_header *header, uint8_t bytes[TAG_HEADER_SIZE]);
void tag_header_decode(const uint8_t bytes[TAG_HEADER_SIZE], tag_header *header);

// ---------------------------------------------------------------- checksums

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;
constexpr uint32_t CRC_NEW = 0xFFFFFFFFu;
enum { CRC_TABLE_SIZE = 256 };

// Starts a running value and returns the reference.
uint32_t *crc_new(uint32_t *crc_reference);
// Runs `count` bytes through the running value (no final complement); an
// empty buffer leaves it unchanged. Returns the reference.
uint32_t *crc_checksum_buffer(uint32_t *crc_reference, const void *buffer, int32_t count);

// ---------------------------------------------------------------- names

// Makes a tag or file name valid in place (it must be zero-terminated):
// forbidden characters become '_', a character ending beyond byte 31 cuts
// the name before it (pairs are never split), trailing spaces and full
// stops go. True when the first or second step changed something; readers
// treat such a name as invalid.
bool fix_tag_file_name(char *name);

// True for the groups an add-on file may contribute tags to.
bool tag_file_add_on_group_allowed(tag group_tag);

// ---------------------------------------------------------------- monolithic files

// Offset and size of one of the four blocks, in 64-bit arithmetic so that
// the counts of a damaged header cannot wrap. False for an unknown block.
bool tag_file_block_size_and_offset(const tag_file_header *header, int16_t block, int64_t *offset, int64_t *size);

// Reads and checks the header of a monolithic file (the file is opened and
// closed here). On success `header` is in machine order with the file's own
// name. False when the file is not usable.
bool open_monolithic_file(file_reference *reference, tag_file_header *header);

// Reads the tag-header block of a file that passed open_monolithic_file and
// checks every header (name, signature, size, offset within the data
// block). `headers` has room for header->tag_count records. The file must
// not be open on `reference`; it is opened and closed here.
bool read_monolithic_file_tag_headers(file_reference *reference, const tag_file_header *header, tag_header *headers);

// Checks every tag header of the file and, unless `dont_really_add`,
// registers the file and its tags with the tag-file system.
bool add_tags_from_monolithic_file(file_reference *reference, const tag_file_header *header, bool dont_really_add);

// Reads the entry point block (`entry_points` has room for
// header->entry_point_count records); names are forced to terminate.
bool read_monolithic_file_entry_points(file_reference *reference, const tag_file_header *header, tag_file_entry_point *entry_points);

// Reads the entry point block and adds its entries to the plugin table.
bool add_entry_points_from_monolithic_file(file_reference *reference, const tag_file_header *header, int16_t plugin_index);

// Where the writer takes the tags of a new file from: `get_header` gives the
// in-memory header of the n-th tag of the list, `read_data` a piece of its
// data, `get_printed_name` (may be null) the printed name of a 'mesh' tag's
// map, false to use the tag's name.
struct monolithic_file_tag_source
{
	void *context;
	bool (*get_header)(void *context, int32_t n, tag_header *header);
	bool (*read_data)(void *context, int32_t n, int32_t offset, int32_t size, void *buffer);
	bool (*get_printed_name)(void *context, int32_t n, char printed_name[ENTRY_POINT_NAME_LENGTH + 1]);
	// Called for files of type cache as the tags are written; may be null.
	void (*progress)(void *context);
};

// Writes a new monolithic file of `tag_count` tags from `source` (tags of
// local groups left out). `name` null writes the file's own name (made
// valid) into the header; `url` null writes an empty one. On failure the
// file is deleted. True on success.
bool build_monolithic_file(file_reference *reference, int16_t type, int16_t version, const char *name, const char *url,
	const monolithic_file_tag_source *source, int32_t tag_count);

// The same from loaded tags of the tag-file system.
bool build_monolithic_file_from_tag_indexes(file_reference *reference, int16_t type, int16_t version,
	const int32_t *tag_indexes, int32_t tag_count);

// An authoring operation: writes each of the five foundation files into the
// folder "tags" of the program's folder from the visible loaded tags
// assigned to it, as type foundation, version 0. True when all five were
// written.
bool tag_files_build_foundation_files(void);

// The printed name of a loaded 'mesh' tag's map. By default (null) it is the
// first line of the string list that the map header names as the map's
// description, or the tag's name when there is none; the module that owns
// map headers may set its own.
typedef bool (*tag_file_map_printed_name_proc)(int32_t tag_index, char printed_name[ENTRY_POINT_NAME_LENGTH + 1]);
void tag_file_format_set_map_printed_name_proc(tag_file_map_printed_name_proc procedure);

// Advances the map-loading progress dialog while a cache file is written;
// set by the interface, by default nothing.
typedef void (*tag_file_progress_proc)(void);
void tag_file_format_set_progress_proc(tag_file_progress_proc procedure);

// ---------------------------------------------------------------- local tag files

// Reads and checks the header of the local tag file `reference` whose folder
// belongs to `group_tag`: the name becomes the file's name cut to 31
// characters and must be valid; offset 64, owner -1, foundation index -1..4,
// type local, the group and the signature must agree; size becomes the
// file's length less 64. False (no error recorded) when it is not a usable
// local tag.
bool read_local_tag_file_header(file_reference *reference, tag group_tag, tag_header *header);

// Writes a local tag file: `header` (its offset, owner, type and size are
// set to the local form) followed by `size` bytes of data. The file is
// created or emptied. True on success; on failure the file is deleted.
bool write_local_tag_file(file_reference *reference, const tag_header *header, const void *data, int32_t size);
