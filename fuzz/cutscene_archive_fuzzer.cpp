// The movie archive "cutscene.gor" comes with an installation and may be
// damaged: any bytes read as an archive must be read only within the file,
// and the entry found must lie within it, so that its copy writes only the
// entry's bytes.
//
//   input: the name looked for (4 bytes), then the archive
#include <cstdint>
#include <cstring>

#include "cutscenes.h"

namespace {

struct archive_bytes
{
	const uint8_t *data;
	int64_t size;
};

bool read_archive(void *context, int64_t position, int32_t count, void *buffer)
{
	const archive_bytes *archive = static_cast<const archive_bytes *>(context);
	if (position < 0 || count < 0 || position + count > archive->size) __builtin_trap();
	memcpy(buffer, archive->data + position, size_t(count));
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4 || size > (1 << 20)) return 0;
	char name[5] = {};
	memcpy(name, data, 4);
	archive_bytes archive = {data + 4, int64_t(size - 4)};
	int64_t offset = -1, length = -1;
	if (locate_cutscene_archive_entry(read_archive, &archive, archive.size, name, &offset, &length))
	{
		if (offset < 0 || length < 0 || offset + length > archive.size) __builtin_trap();
	}
	return 0;
}
