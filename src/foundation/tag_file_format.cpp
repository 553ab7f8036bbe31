// tag_file_format: see tag_file_format.h.
//
// Layout of a monolithic file, every block right after the previous one:
//   header        128 bytes at 0
//   entry points  entry_point_count x 112
//   tag headers   tag_count x 64
//   tag data      the rest of the file; each tag's offset and size must lie
//                 inside it
// A local tag file is one 64-byte tag header (offset 64) and the data.
//
// The reader works in 64-bit arithmetic throughout: counts are 16-bit and
// offsets 32-bit on disk, so no sum of them can wrap in 64 bits, and every
// block and every tag is compared with the length the file system reports,
// never with the header's own claim alone.
#include "tag_file_format.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "errors.h"
#include "files.h"
#include "tag_groups.h"
#include "text_characters.h"

// ---------------------------------------------------------------- field encoding

namespace {

// A cursor over a fixed-size disk record, storing integers big-endian. It makes no bounds check of
// its own: the encoders below each write a constant number of bytes and assert the final offset,
// and the caller's array must have the full record size.
struct byte_writer
{
	uint8_t *bytes;
	int32_t offset;

	void put16(int16_t value) { store_be16(bytes + offset, uint16_t(value)); offset += 2; }
	void put32(uint32_t value) { store_be32(bytes + offset, value); offset += 4; }
	void put8(uint8_t value) { bytes[offset++] = value; }
	// Text up to its terminator, zero-filled to `size`; the last byte is always zero.
	void put_text(const char *text, int32_t size)
	{
		// Scanning stops at size - 1, so a text without a terminator is cut instead of read past
		// its field. In a 32-byte field at most 31 bytes of text are stored.
		int32_t length = int32_t(strnlen(text, size_t(size - 1)));
		memcpy(bytes + offset, text, size_t(length));
		memset(bytes + offset + length, 0, size_t(size - length));
		offset += size;
	}
};

// The counterpart of byte_writer, with the same rule: the array must hold the whole record, and
// the decoder's last assert checks that the fields add up to it.
struct byte_reader
{
	const uint8_t *bytes;
	int32_t offset;

	int16_t get16() { int16_t value = int16_t(load_be16(bytes + offset)); offset += 2; return value; }
	uint32_t get32() { uint32_t value = load_be32(bytes + offset); offset += 4; return value; }
	uint8_t get8() { return bytes[offset++]; }
	void get_text(char *text, int32_t size)
	{
		// The whole field is copied and its last byte forced to zero, so the result is terminated
		// whatever the disk holds. This also hides that a name filled its field, which is why
		// read_monolithic_file_tag_headers looks at the raw byte.
		memcpy(text, bytes + offset, size_t(size));
		text[size - 1] = 0;
		offset += size;
	}
};

} // namespace

// The order of these calls is the disk layout, and tag_file_header_decode must list the fields in
// the same order. The header checksum is written as given; build_monolithic_file passes 0 and
// patches the real value into the bytes afterwards.
void tag_file_header_encode(const tag_file_header *header, uint8_t bytes[TAG_FILE_HEADER_SIZE])
{
	byte_writer out = {bytes, 0};
	out.put16(header->type);
	out.put16(header->version);
	out.put_text(header->name, sizeof(header->name));
	out.put_text(header->url, sizeof(header->url));
	out.put16(header->entry_point_count);
	out.put16(header->tag_count);
	out.put32(header->checksum);
	out.put32(header->flags);
	out.put32(uint32_t(header->size));
	out.put32(header->header_checksum);
	out.put32(header->unused);
	out.put32(header->signature);
	vassert(out.offset == TAG_FILE_HEADER_SIZE, "tag file header encoding");
}

void tag_file_header_decode(const uint8_t bytes[TAG_FILE_HEADER_SIZE], tag_file_header *header)
{
	byte_reader in = {bytes, 0};
	header->type = in.get16();
	header->version = in.get16();
	in.get_text(header->name, sizeof(header->name));
	in.get_text(header->url, sizeof(header->url));
	header->entry_point_count = in.get16();
	header->tag_count = in.get16();
	header->checksum = in.get32();
	header->flags = in.get32();
	header->size = int32_t(in.get32());
	header->header_checksum = in.get32();
	header->unused = in.get32();
	header->signature = in.get32();
	vassert(in.offset == TAG_FILE_HEADER_SIZE, "tag file header decoding");
}

// The two unused words are carried through as they are, so decoding a record and encoding it again
// keeps them.
void tag_file_entry_point_encode(const tag_file_entry_point *entry_point, uint8_t bytes[TAG_FILE_ENTRY_POINT_SIZE])
{
	byte_writer out = {bytes, 0};
	out.put32(entry_point->subgroup_tag);
	out.put32(entry_point->unused[0]);
	out.put32(entry_point->unused[1]);
	out.put32(entry_point->user_data);
	out.put_text(entry_point->name, sizeof(entry_point->name));
	out.put_text(entry_point->printed_name, sizeof(entry_point->printed_name));
	vassert(out.offset == TAG_FILE_ENTRY_POINT_SIZE, "entry point encoding");
}

void tag_file_entry_point_decode(const uint8_t bytes[TAG_FILE_ENTRY_POINT_SIZE], tag_file_entry_point *entry_point)
{
	byte_reader in = {bytes, 0};
	entry_point->subgroup_tag = in.get32();
	entry_point->unused[0] = in.get32();
	entry_point->unused[1] = in.get32();
	entry_point->user_data = in.get32();
	in.get_text(entry_point->name, sizeof(entry_point->name));
	in.get_text(entry_point->printed_name, sizeof(entry_point->printed_name));
	vassert(in.offset == TAG_FILE_ENTRY_POINT_SIZE, "entry point decoding");
}

// Type, file index and owner index take one byte each. The casts keep the bit pattern, so -1 is
// stored as 0xFF.
void tag_header_encode(const tag_header *header, uint8_t bytes[TAG_HEADER_SIZE])
{
	byte_writer out = {bytes, 0};
	out.put16(header->identifier);
	out.put8(header->flags);
	out.put8(uint8_t(header->type));
	out.put_text(header->name, sizeof(header->name));
	out.put32(header->group_tag);
	out.put32(header->subgroup_tag);
	out.put32(uint32_t(header->offset));
	out.put32(uint32_t(header->size));
	out.put32(header->user_data);
	out.put16(header->version);
	out.put8(uint8_t(header->foundation_tag_file_index));
	out.put8(uint8_t(header->owner_index));
	out.put32(header->signature);
	vassert(out.offset == TAG_HEADER_SIZE, "tag header encoding");
}

void tag_header_decode(const uint8_t bytes[TAG_HEADER_SIZE], tag_header *header)
{
	byte_reader in = {bytes, 0};
	header->identifier = in.get16();
	header->flags = in.get8();
	// The int8_t cast restores the sign: a byte of 0xFF comes back as -1. The two index bytes
	// further down need the same, since they are compared with NONE.
	header->type = int8_t(in.get8());
	in.get_text(header->name, sizeof(header->name));
	header->group_tag = in.get32();
	header->subgroup_tag = in.get32();
	header->offset = int32_t(in.get32());
	header->size = int32_t(in.get32());
	header->user_data = in.get32();
	header->version = in.get16();
	header->foundation_tag_file_index = int8_t(in.get8());
	header->owner_index = int8_t(in.get8());
	header->signature = in.get32();
	vassert(in.offset == TAG_HEADER_SIZE, "tag header decoding");
}

// ---------------------------------------------------------------- checksums

uint32_t *crc_new(uint32_t *crc_reference)
{
	*crc_reference = CRC_NEW;
	// The reference is returned so that the call can stand as the first argument of
	// crc_checksum_buffer, as it does for the header checksum.
	return crc_reference;
}

// Continues a running checksum, so a buffer fed in pieces gives the same value as one fed whole,
// provided the order is the same. A null buffer or a count of 0 or less leaves the value
// unchanged.
uint32_t *crc_checksum_buffer(uint32_t *crc_reference, const void *buffer, int32_t count)
{
	// The running value is zlib's CRC-32 without its final complement, and
	// zlib takes and gives the complemented form.
	if (buffer && count > 0) *crc_reference = ~uint32_t(crc32_z(~*crc_reference, static_cast<const Bytef *>(buffer), size_t(count)));
	return crc_reference;
}

// ---------------------------------------------------------------- names

static bool forbidden_name_character(int32_t character)
{
	// Compares whole characters as next_name_character returns them, not single bytes, so the
	// second byte of a pair that happens to equal '\\' or '|' doesn't make a name invalid.
	switch (character)
	{
	case '\\': case '/': case '|': case '"': case '<': case '>': case '*': case '?': case ':':
		return true;
	default:
		return false;
	}
}

// The character of a name at `*index`, moving past it. A bar is always a
// character of its own here: read as a style code with the letter after it,
// it would slip past the forbidden set.
static int32_t next_name_character(const char *name, int32_t *index)
{
	if (name[*index] == '|')
	{
		*index += 1;
		return '|';
	}
	return get_next_character(name, index);
}

// Cuts `name` before the first character that would end beyond byte
// TAG_NAME_LENGTH, so that a pair is never split.
static void cut_name_to_length(char *name)
{
	int32_t index = 0;
	while (name[index])
	{
		int32_t start = index;
		next_name_character(name, &index);
		// `index` is already past the character here. With the limit at 31, a single byte at
		// offset 30 ends at 31 and stays, while a pair at offsets 30 and 31 ends at 32, so the
		// name is cut at 30.
		if (index > TAG_NAME_LENGTH)
		{
			name[start] = 0;
			return;
		}
	}
}

// Edits the name in place, and it can only get shorter. The result tells whether a character was
// replaced or the name was cut for length; the readers below treat that as a bad name, while
// build_monolithic_file just uses the corrected one.
bool fix_tag_file_name(char *name)
{
	bool changed = false;
	int32_t index = 0;

	while (name[index])
	{
		int32_t start = index;
		int32_t character = next_name_character(name, &index);

		if (index > TAG_NAME_LENGTH)
		{
			name[start] = 0;
			changed = true;
			break;
		}
		if (forbidden_name_character(character))
		{
			// The forbidden characters are single bytes, so one underscore takes the place of one
			// byte and the offsets after it stay right.
			name[start] = '_';
			changed = true;
		}
	}

	// Neither byte can be the second byte of a pair in any language, so the
	// tail can be trimmed byte by byte.
	size_t length = strlen(name);
	while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.')) name[--length] = 0;

	return changed;
}

// This is a list of what is permitted: a group that isn't named here is refused, so a new add-on
// group has to be entered in the table.
bool tag_file_add_on_group_allowed(tag group_tag)
{
	static const tag allowed[] = {
		make_tag("obpc"), make_tag("form"), make_tag("stli"), make_tag("pref"), make_tag("reco"), make_tag("save"),
		make_tag("font"), make_tag("inte"), make_tag("dmap"), make_tag("dtex"), make_tag("temp"),
	};
	for (tag group : allowed)
	{
		if (group == group_tag) return true;
	}
	return false;
}

// ---------------------------------------------------------------- helpers

namespace {

// Opens `reference` for reading unless the caller already has it open, and
// closes it again only in the first case.
struct scoped_read
{
	file_reference *reference;
	bool opened_here;
	bool ok;

	// A zero `file` field is what marks a reference as not open. `ok` stays true for a file the
	// caller had open, so callers need test only `ok` before they read.
	explicit scoped_read(file_reference *r) : reference(r), opened_here(false), ok(true)
	{
		if (reference->file == 0)
		{
			ok = file_open(reference, _permission_read_flag);
			opened_here = ok;
		}
	}
	~scoped_read()
	{
		if (opened_here) file_close(reference);
	}
	// A copy would run the destructor twice and close the same file twice.
	scoped_read(const scoped_read &) = delete;
	scoped_read &operator=(const scoped_read &) = delete;
};

// Used mostly as a temporary inside a message call: its text lives until the end of that full
// expression, so the pointer must not be kept. build_monolithic_file holds a named one for all its
// messages.
struct full_path
{
	char text[MAXIMUM_FILENAME_LENGTH + 1];
	explicit full_path(const file_reference *reference) { file_reference_get_name(reference, _name_full_flag, text); }
};

// The block's extent, refused unless it lies whole inside a file of
// `file_length` bytes.
bool block_within_file(const tag_file_header *header, int16_t block, int64_t file_length, int64_t *offset, int64_t *size)
{
	if (!tag_file_block_size_and_offset(header, block, offset, size)) return false;
	// The size can come out negative for the data block. A header with one entry point, one tag
	// and a size field of 200 puts the data at 128 + 112 + 64 = 304, which leaves -104 bytes, and
	// the block is refused.
	return *offset >= 0 && *size >= 0 && *offset + *size <= file_length;
}

// The counts are signed 16-bit values from disk. A negative one would give a block a negative size
// and move the blocks after it backwards, so this is tested before any extent is computed.
bool counts_are_sane(const tag_file_header *header)
{
	return header->entry_point_count >= 0 && header->tag_count >= 0 && header->tag_count <= MAXIMUM_TAG_FILE_TAG_COUNT;
}

// Every refused file is named in the log with the reason. These refusals
// record no error: a damaged file in a folder is not the caller's failure.
void log_refusal(const char *kind, const file_reference *reference, const char *format, ...) VAEL_PRINTF(3, 4);
void log_refusal(const char *kind, const file_reference *reference, const char *format, ...)
{
	char reason[512];
	va_list arguments;
	va_start(arguments, format);
	// A longer reason is cut to the buffer, terminator included. It then goes to the log as a "%s"
	// argument, so a percent sign in it isn't formatted again.
	vsnprintf(reason, sizeof(reason), format, arguments);
	va_end(arguments);
	log_message(nullptr, 0, "refused the %s '%s': %s", kind, full_path(reference).text, reason);
}

const char MONOLITHIC[] = "monolithic file";
const char LOCAL[] = "local tag file";

} // namespace

// ---------------------------------------------------------------- monolithic files: reading

bool tag_file_block_size_and_offset(const tag_file_header *header, int16_t block, int64_t *offset, int64_t *size)
{
	// Each offset is the end of the block before it. With 2 entry points and 10 tags, the entry
	// points start at 128 and take 224 bytes, the tag headers start at 352 and take 640, and the
	// data start at 992.
	const int64_t entry_points_offset = TAG_FILE_HEADER_SIZE;
	const int64_t entry_points_size = int64_t(header->entry_point_count) * TAG_FILE_ENTRY_POINT_SIZE;
	const int64_t tag_headers_offset = entry_points_offset + entry_points_size;
	const int64_t tag_headers_size = int64_t(header->tag_count) * TAG_HEADER_SIZE;
	const int64_t tag_data_offset = tag_headers_offset + tag_headers_size;

	switch (block)
	{
	case _tag_file_block_header:
		*offset = 0;
		*size = TAG_FILE_HEADER_SIZE;
		return true;
	case _tag_file_block_entry_points:
		*offset = entry_points_offset;
		*size = entry_points_size;
		return true;
	case _tag_file_block_tag_headers:
		*offset = tag_headers_offset;
		*size = tag_headers_size;
		return true;
	// This size is the only one that depends on the header's size field, and it may be negative.
	// Readers check it through block_within_file; build_monolithic_file asks while the field is
	// still 0 and uses the offset alone.
	case _tag_file_block_tag_data:
		*offset = tag_data_offset;
		*size = int64_t(header->size) - tag_data_offset;
		return true;
	default:
		vhalt_message("tag_file_block_size_and_offset() of an unknown block");
		*offset = 0;
		*size = 0;
		return false;
	}
}

// Fills `header` and decides whether the file can be used. The header is already written to when a
// later test refuses the file, so its contents count only after a true result. The file is left
// open or closed as the caller had it.
bool open_monolithic_file(file_reference *reference, tag_file_header *header)
{
	scoped_read file(reference);
	if (!file.ok)
	{
		log_refusal(MONOLITHIC, reference, "can't open it (%s)", file_get_open_failure_text());
		return false;
	}

	uint8_t bytes[TAG_FILE_HEADER_SIZE];
	if (!file_read_from_position(reference, 0, TAG_FILE_HEADER_SIZE, bytes))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "the monolithic file '%s' has no header", full_path(reference).text);
		return false;
	}
	tag_file_header_decode(bytes, header); // also terminates `url`

	// The file is known by its name on disk, never by what its header says.
	char name[MAXIMUM_FILENAME_LENGTH + 1];
	file_reference_get_name(reference, _name_filename_flag | _name_extension_flag, name);
	if (fix_tag_file_name(name))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "the monolithic file '%s' has a bad name", full_path(reference).text);
		return false;
	}
	// Clearing the whole field first leaves no bytes of the name from disk behind the new
	// terminator.
	memset(header->name, 0, sizeof(header->name));
	strcpy(header->name, name); // at most TAG_FILE_NAME_LENGTH after fix_tag_file_name
	// Zero is also what this field holds while build_monolithic_file computes the header checksum.
	header->header_checksum = 0;

	const int64_t file_length = file_get_eof(reference);
	if (header->signature != TAG_FILE_HEADER_SIGNATURE)
	{
		log_refusal(MONOLITHIC, reference, "its signature is 0x%08x, not 'dng2'", unsigned(header->signature));
		return false;
	}
	// Compared as unsigned, so a stored -1 counts as 65535 and a negative count is treated as a
	// large one.
	if (uint16_t(header->tag_count) > MAXIMUM_TAG_FILE_TAG_COUNT)
	{
		log_refusal(MONOLITHIC, reference, "its tag count %u is above %d", unsigned(uint16_t(header->tag_count)), int(MAXIMUM_TAG_FILE_TAG_COUNT));
		return false;
	}
	// A coarse test that gives its own reason in the log: 10 tags need a size above 640. A
	// negative size looks huge as unsigned and passes here, but the tests below refuse it.
	if (uint32_t(header->size) <= uint32_t(header->tag_count) * TAG_HEADER_SIZE)
	{
		log_refusal(MONOLITHIC, reference, "its size field %u is too small for its %d tag headers", unsigned(header->size), int(header->tag_count));
		return false;
	}
	if (int64_t(header->size) != file_length)
	{
		log_refusal(MONOLITHIC, reference, "its size field says %d bytes, the file holds %lld", int(header->size), (long long)file_length);
		return false;
	}
	// The first three blocks must fit in the file, or their counts would
	// send later reads outside it.
	int64_t offset, size;
	// Checking the data block alone is enough. It starts where the other three end, so if its size
	// isn't negative and its end lies in the file, they lie in the file too.
	if (!counts_are_sane(header) || !block_within_file(header, _tag_file_block_tag_data, file_length, &offset, &size))
	{
		log_refusal(MONOLITHIC, reference, "its %d entry points and %d tag headers reach outside its %lld bytes", int(header->entry_point_count),
			int(header->tag_count), (long long)file_length);
		return false;
	}

	return true;
}

// Reads one of the header's blocks whole, after checking that it lies in the file.
static bool read_header_block(file_reference *reference, bool open, const tag_file_header *header, int16_t block, int64_t *file_length,
	int64_t *block_offset, int64_t *block_size, std::vector<uint8_t> &bytes)
{
	*file_length = open ? file_get_eof(reference) : -1;
	// The extent is checked again against the present file length, since the caller brings a
	// header read earlier. The counts are tested first because the extent is computed from them.
	if (!open || !counts_are_sane(header) || !block_within_file(header, block, *file_length, block_offset, block_size)) return false;
	// The callers ask for entry points or tag headers, whose counts are 16-bit, so the largest
	// block is 32767 x 112 = 3669904 bytes and the int32_t cast below can't lose anything.
	bytes.resize(size_t(*block_size));
	return *block_size == 0 || file_read_from_position(reference, *block_offset, int32_t(*block_size), bytes.data());
}

// `headers` must have room for the header's tag count. An invalid tag doesn't end the loop: all
// tags are decoded and each bad one is reported, but a single one makes the result false.
bool read_monolithic_file_tag_headers(file_reference *reference, const tag_file_header *header, tag_header *headers)
{
	scoped_read file(reference);
	int64_t file_length = -1, block_offset = 0, block_size = 0;
	std::vector<uint8_t> bytes;
	if (!read_header_block(reference, file.ok, header, _tag_file_block_tag_headers, &file_length, &block_offset, &block_size, bytes))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "couldn't read tags from the monolithic file '%s'", full_path(reference).text);
		return false;
	}

	// The end of the tag headers is the start of the data, and no tag may begin before it.
	const int64_t data_offset = block_offset + block_size;
	bool all_valid = true;
	for (int32_t index = 0; index < header->tag_count; ++index)
	{
		const uint8_t *raw = bytes.data() + size_t(index) * TAG_HEADER_SIZE;
		tag_header *tag = &headers[index];
		tag_header_decode(raw, tag);

		// A name filling all 32 bytes has no terminator: too long by the name rule.
		bool valid = raw[offsetof(tag_header, name) + TAG_NAME_LENGTH] == 0;
		// The call stands on the left of && so that the name is repaired even when the raw byte
		// has already made the tag invalid.
		valid = !fix_tag_file_name(tag->name) && valid;
		valid = valid && tag->signature == TAG_HEADER_SIGNATURE;
		valid = valid && tag->size >= 0;
		valid = valid && int64_t(tag->offset) >= data_offset;
		// The sum is formed in 64 bits, because two 32-bit values near their limit would overflow.
		// An empty tag whose offset equals the file length is accepted.
		valid = valid && int64_t(tag->offset) + int64_t(tag->size) <= file_length;
		if (!valid)
		{
			error_message(_error_data_corrupted, VAEL_HERE, "found an invalid tag in the monolithic file '%s'", full_path(reference).text);
			all_valid = false;
		}
	}
	return all_valid;
}

bool read_monolithic_file_entry_points(file_reference *reference, const tag_file_header *header, tag_file_entry_point *entry_points)
{
	scoped_read file(reference);
	int64_t file_length = -1, block_offset = 0, block_size = 0;
	std::vector<uint8_t> bytes;
	if (!read_header_block(reference, file.ok, header, _tag_file_block_entry_points, &file_length, &block_offset, &block_size, bytes))
	{
		error_message(_error_data_corrupted, VAEL_HERE, "couldn't read entry points from the monolithic file '%s'", full_path(reference).text);
		return false;
	}
	// Records have a fixed size and the block has been checked whole, so the loop stays inside
	// `bytes`. `entry_points` must have room for the header's entry point count.
	for (int32_t index = 0; index < header->entry_point_count; ++index)
	{
		tag_file_entry_point_decode(bytes.data() + size_t(index) * TAG_FILE_ENTRY_POINT_SIZE, &entry_points[index]);
	}
	return true;
}

// ---------------------------------------------------------------- local tag files

bool read_local_tag_file_header(file_reference *reference, tag group_tag, tag_header *header)
{
	scoped_read file(reference);
	if (!file.ok)
	{
		log_refusal(LOCAL, reference, "can't open it (%s)", file_get_open_failure_text());
		return false;
	}

	uint8_t bytes[TAG_HEADER_SIZE];
	if (!file_read_from_position(reference, 0, TAG_HEADER_SIZE, bytes))
	{
		log_refusal(LOCAL, reference, "it has no tag header");
		return false;
	}
	// The length is taken from the file system because the size stored in the tag header is
	// replaced by one computed from it.
	const int64_t file_length = file_get_eof(reference);
	tag_header_decode(bytes, header);

	// The size and name on disk are not trusted: the file's own are used.
	char name[MAXIMUM_FILENAME_LENGTH + 1];
	file_reference_get_name(reference, _name_filename_flag | _name_extension_flag, name);
	// Done before fix_tag_file_name, which would report a name over the limit as changed. A file
	// with an overlong name is thus known by its shortened name instead of being refused.
	cut_name_to_length(name);
	memset(header->name, 0, sizeof(header->name));
	strcpy(header->name, name); // at most TAG_NAME_LENGTH bytes after the cut
	// The first test that fails supplies the reason. The signature comes before the other header
	// fields, so a file of some other kind is reported as such and not by whatever its bytes
	// happen to say.
	const char *reason = nullptr;
	if (fix_tag_file_name(header->name)) reason = "its file name is not a valid tag name";
	else if (header->signature != TAG_HEADER_SIGNATURE) reason = "its header has no tag signature";
	else if (header->offset != LOCAL_TAG_DATA_OFFSET) reason = "its header does not put the data at offset 64";
	else if (header->owner_index != NONE) reason = "its header names an owner file";
	else if (header->foundation_tag_file_index < NONE || header->foundation_tag_file_index >= NUMBER_OF_FOUNDATION_TAG_FILES)
		reason = "its foundation file index is outside -1 to 4";
	else if (header->type != _tag_file_type_local) reason = "its header is not of a local tag";
	else if (header->group_tag != group_tag) reason = "its group is not its folder's";
	else if (file_length < LOCAL_TAG_DATA_OFFSET || file_length - LOCAL_TAG_DATA_OFFSET > INT32_MAX) reason = "it is larger than a tag can be";
	if (reason)
	{
		log_refusal(LOCAL, reference, "%s", reason);
		return false;
	}

	// The last test above bounds this difference between 0 and INT32_MAX, so the cast keeps its
	// value.
	header->size = int32_t(file_length - LOCAL_TAG_DATA_OFFSET);
	return true;
}

bool write_local_tag_file(file_reference *reference, const tag_header *header, const void *data, int32_t size)
{
	// Null data are allowed when the size is 0; the file then consists of the header alone.
	if (size < 0 || (size > 0 && !data)) return false;

	// Works on a copy, so the caller's header stays as it was. The fields set here are the ones
	// read_local_tag_file_header insists on, apart from the size, which it computes itself; name,
	// group and the rest are the caller's responsibility.
	tag_header local = *header;
	local.offset = LOCAL_TAG_DATA_OFFSET;
	local.owner_index = NONE;
	local.type = _tag_file_type_local;
	local.size = size;
	local.signature = TAG_HEADER_SIGNATURE;
	uint8_t bytes[TAG_HEADER_SIZE];
	tag_header_encode(&local, bytes);

	// A file that another process holds locked is left alone.
	if (!file_create(reference) || !file_open(reference, _permission_write_flag))
	{
		error_message(_error_file_system_create, VAEL_HERE, "couldn't create local tag file '%s'", full_path(reference).text);
		return false;
	}
	bool written = file_write(reference, TAG_HEADER_SIZE, bytes) && (size == 0 || file_write(reference, size, data));
	// Closed on both paths before a failed file is deleted, so that no partly written tag remains
	// in the folder.
	file_close(reference);
	if (!written)
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write local tag file '%s'", full_path(reference).text);
		file_delete(reference);
	}
	return written;
}

// ---------------------------------------------------------------- monolithic files: writing

namespace {

// Copies the first line of `text` (at most ENTRY_POINT_NAME_LENGTH bytes)
// into `printed_name`.
void copy_first_line(char printed_name[ENTRY_POINT_NAME_LENGTH + 1], const char *text)
{
	// "Harbor\rDusk" gives the six bytes "Harbor". The field is one byte longer than the most that
	// is copied and is cleared first, so the result is terminated.
	int32_t length = 0;
	while (length < ENTRY_POINT_NAME_LENGTH && text[length] && text[length] != '\r' && text[length] != '\n') ++length;
	memset(printed_name, 0, ENTRY_POINT_NAME_LENGTH + 1);
	memcpy(printed_name, text, size_t(length));
}

// Ties a header to the source's own numbering, which differs from the position in the file once a
// local tag is skipped. If tag 1 of 0, 1 and 2 is local, position 1 in the file has the source
// index 2.
struct written_tag
{
	int32_t source_index;
	tag_header header;
};

} // namespace

// Collects the headers, writes placeholders, streams the data while recording offsets and
// checksum, then goes back to fill in the headers. A failure in step 1 leaves a file already at
// `reference` untouched; after that the old file is deleted, and a failure while writing removes
// the new one too.
bool build_monolithic_file(file_reference *reference, int16_t type, int16_t version, const char *name_override, const char *url,
	const monolithic_file_tag_source *source, int32_t tag_count)
{
	const full_path path(reference);

	// 1. The tags to write (local groups never go into a monolithic file).
	if (tag_count < 0) tag_count = 0;
	std::vector<written_tag> tags;
	std::vector<uint8_t> copy_buffer;
	std::vector<uint8_t> tag_header_block;
	try
	{
		// Reserved for all source tags, so the push_back calls below don't allocate outside this
		// try block.
		tags.reserve(size_t(tag_count));
		copy_buffer.resize(BUILD_MONOLITHIC_FILE_BUFFER_SIZE);
	}
	catch (const std::bad_alloc &)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate memory for new monolithic file '%s'", path.text);
		return false;
	}
	for (int32_t index = 0; index < tag_count; ++index)
	{
		written_tag entry = {index, {}};
		if (!source->get_header(source->context, index, &entry.header))
		{
			error_message(_error_file_system_read, VAEL_HERE, "couldn't read tag #%d for new monolithic file '%s'", int(index), path.text);
			return false;
		}
		const tag_group *group = tag_group_get(entry.header.group_tag);
		// A group that tag_group_get doesn't know is kept; only a group flagged as local is left
		// out.
		if (group && (group->flags & _tag_group_is_local_flag)) continue;
		tags.push_back(entry);
	}
	// A file the reader would refuse is not written at all.
	if (tags.size() > MAXIMUM_TAG_FILE_TAG_COUNT)
	{
		error_message(_error_file_system_write, VAEL_HERE, "too many tags (#%d) for new monolithic file '%s'", int(tags.size()), path.text);
		return false;
	}
	try
	{
		// Serves twice: as zeros it holds the place of the tag headers in step 3, and in step 6
		// the real headers are encoded into it.
		tag_header_block.assign(tags.size() * TAG_HEADER_SIZE, 0);
	}
	catch (const std::bad_alloc &)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate memory for new monolithic file '%s'", path.text);
		return false;
	}

	// 2. One entry point for each map.
	std::vector<tag_file_entry_point> entry_points;
	for (const written_tag &entry : tags)
	{
		if (entry.header.group_tag != make_tag("mesh")) continue;
		tag_file_entry_point point = {};
		point.subgroup_tag = entry.header.subgroup_tag;
		point.user_data = entry.header.user_data;
		memcpy(point.name, entry.header.name, sizeof(point.name));
		point.name[TAG_NAME_LENGTH] = 0;
		char printed_name[ENTRY_POINT_NAME_LENGTH + 1] = {};
		// The printed name is optional: without the procedure, or when it returns false, the tag's
		// own name is shown. The source's index is passed, not the position in the file.
		if (source->get_printed_name && source->get_printed_name(source->context, entry.source_index, printed_name))
		{
			printed_name[ENTRY_POINT_NAME_LENGTH] = 0;
			copy_first_line(point.printed_name, printed_name);
		}
		else
		{
			copy_first_line(point.printed_name, point.name);
		}
		entry_points.push_back(point);
	}

	tag_file_header header = {};
	header.type = type;
	header.version = version;
	// Entry points are a subset of the tags, so the tag limit checked above bounds both counts
	// before they are narrowed to 16 bits.
	header.entry_point_count = int16_t(entry_points.size());
	header.tag_count = int16_t(tags.size());
	header.signature = TAG_FILE_HEADER_SIGNATURE;

	// 3. A new file with room for the header, the entry points and the tag headers.
	file_delete(reference);
	if (!file_create(reference) || !file_open(reference, _permission_read_flag | _permission_write_flag))
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't create and open new monolithic file '%s'", path.text);
		return false;
	}
	// For use once the file is open. It closes before deleting and returns false, so a failing
	// step can end with `return fail()`.
	auto fail = [&]() {
		file_close(reference);
		file_delete(reference);
		return false;
	};

	{
		// The header stays zero for now, because its size, flags and checksum are known only after
		// the data. Until step 6 the file has no signature, so open_monolithic_file refuses one
		// that was left half written.
		std::vector<uint8_t> start(TAG_FILE_HEADER_SIZE + entry_points.size() * TAG_FILE_ENTRY_POINT_SIZE, 0);
		for (size_t index = 0; index < entry_points.size(); ++index)
		{
			tag_file_entry_point_encode(&entry_points[index], start.data() + TAG_FILE_HEADER_SIZE + index * TAG_FILE_ENTRY_POINT_SIZE);
		}
		bool written = file_write(reference, int32_t(start.size()), start.data());
		written = written && (tag_header_block.empty() || file_write(reference, int32_t(tag_header_block.size()), tag_header_block.data()));
		if (!written)
		{
			error_message(_error_file_system_write, VAEL_HERE, "couldn't write default header for new monolithic file '%s'", path.text);
			return fail();
		}
	}

	// 4. The data, checksummed as they pass.
	int64_t end_of_file = 0, unused_size = 0;
	// The header's size is still 0, so only the offset means anything here; the second result is
	// ignored.
	tag_file_block_size_and_offset(&header, _tag_file_block_tag_data, &end_of_file, &unused_size);
	uint32_t checksum;
	crc_new(&checksum);
	const int32_t count = int32_t(tags.size());
	int32_t last_progress = 0;
	for (int32_t index = 0; index < count; ++index)
	{
		tag_header *tag = &tags[size_t(index)].header;
		tag->type = int8_t(type);
		// Offsets and the file size are signed 32-bit fields on disk, so a tag whose end would
		// pass INT32_MAX stops the build. The sum itself is 64-bit.
		if (tag->size < 0 || end_of_file + tag->size > INT32_MAX)
		{
			error_message(_error_file_system_write, VAEL_HERE, "failed to write to new monolithic file");
			return fail();
		}
		// The data are written one after another without seeking, so the recorded offset is right
		// only if the file position agrees with the running end.
		vassert(file_get_position(reference) == end_of_file, "a tag's data begin at the end of the file");
		tag->offset = int32_t(end_of_file);

		if (type == _tag_file_type_cache && source->progress)
		{
			// Tags map onto 40 steps, so there are at most 40 calls however many tags there are.
			// With 100 tags, index 0 gives 40 / 100 = 0 and no call, and index 2 gives 120 / 100 =
			// 1 and the first one. The 64-bit product can't overflow.
			int32_t progress = int32_t(40 * int64_t(index + 1) / count);
			if (progress != last_progress)
			{
				last_progress = progress;
				source->progress(source->context);
			}
		}

		for (int32_t done = 0; done < tag->size;)
		{
			// The last piece is whatever remains, so a piece never exceeds copy_buffer. An empty
			// tag skips the loop and shares its offset with the next tag.
			int32_t piece = tag->size - done < BUILD_MONOLITHIC_FILE_BUFFER_SIZE ? tag->size - done : int32_t(BUILD_MONOLITHIC_FILE_BUFFER_SIZE);
			if (!source->read_data(source->context, tags[size_t(index)].source_index, done, piece, copy_buffer.data())) return fail();
			crc_checksum_buffer(&checksum, copy_buffer.data(), piece);
			if (!file_write(reference, piece, copy_buffer.data()))
			{
				error_message(_error_file_system_write, VAEL_HERE, "failed to write to new monolithic file");
				return fail();
			}
			done += piece;
		}
		end_of_file += tag->size;

		const tag_group *group = tag_group_get(tag->group_tag);
		// One tag of a game-critical group is enough to mark the whole file, and nothing clears
		// the flag again.
		if (group && (group->flags & _tag_group_is_game_critical_flag)) header.flags |= _tag_file_is_game_critical_flag;
	}

	// 5. The header, with the file's own name unless another is asked for.
	char name[MAXIMUM_FILENAME_LENGTH + 1];
	if (name_override)
	{
		// strncpy adds no terminator when the source fills the limit, so the line after it sets
		// one.
		strncpy(name, name_override, MAXIMUM_FILENAME_LENGTH);
		name[MAXIMUM_FILENAME_LENGTH] = 0;
	}
	else
	{
		file_reference_get_name(reference, _name_filename_flag | _name_extension_flag, name);
	}
	// Needed before the strcpy below: the name buffer is longer than the header's field, and this
	// cut makes the name fit.
	fix_tag_file_name(name);
	strcpy(header.name, name);
	if (url)
	{
		strncpy(header.url, url, TAG_FILE_URL_LENGTH);
		header.url[TAG_FILE_URL_LENGTH] = 0;
	}
	// The running end is now the length of the whole file, headers included, which is what
	// open_monolithic_file compares with the file system.
	header.size = int32_t(end_of_file);
	// Covers the tag data only, in the order written; the entry points and tag headers aren't part
	// of it.
	header.checksum = checksum;
	header.header_checksum = 0;
	uint8_t header_bytes[TAG_FILE_HEADER_SIZE];
	tag_file_header_encode(&header, header_bytes);
	uint32_t header_checksum;
	// Computed over the encoded bytes while the checksum field is still 0, and only then stored. A
	// check has to clear the field first to reach the same value. Patching by offsetof relies on
	// the struct having the disk layout.
	crc_checksum_buffer(crc_new(&header_checksum), header_bytes, TAG_FILE_HEADER_SIZE);
	store_be32(header_bytes + offsetof(tag_file_header, header_checksum), header_checksum);

	// 6. Rewrite the header and the tag headers in place.
	for (int32_t index = 0; index < count; ++index)
	{
		// Only now do the headers hold the type and offsets that step 4 assigned, so they couldn't
		// be encoded earlier.
		tag_header_encode(&tags[size_t(index)].header, tag_header_block.data() + size_t(index) * TAG_HEADER_SIZE);
	}
	int64_t tag_headers_offset = 0, tag_headers_size = 0;
	tag_file_block_size_and_offset(&header, _tag_file_block_tag_headers, &tag_headers_offset, &tag_headers_size);
	// Both blocks have the size reserved in step 3, so the rewrite doesn't touch the entry points
	// or the data.
	bool rewritten = file_write_to_position(reference, 0, TAG_FILE_HEADER_SIZE, header_bytes);
	rewritten = rewritten && (count == 0 || file_write_to_position(reference, tag_headers_offset, int32_t(tag_header_block.size()), tag_header_block.data()));
	if (!rewritten)
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't rewrite headers for new monolithic file '%s'", path.text);
		return fail();
	}
	file_close(reference);
	return true;
}
