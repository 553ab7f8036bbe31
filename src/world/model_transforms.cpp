// model_transforms: the fixed-point transforms between a geometry's space
// and the world, the model matrices and the precalculated normal table.
//
// A geometry-to-world matrix whose diagonal is all 512 is taken as
// unrotated (only the diagonal is looked at): points are then moved, not
// multiplied. The `_short_GAMEPLAY` transforms keep the transformed offsets
// in 16 bits; the rules of the game use only them.
//
// State (model_transforms_globals): the normal table, built once for the
// run; whether the map has logged a singular matrix (for the map).
#include "models.h"

#include "errors.h"
#include "geometry.h"

#include "lockstep.h"

namespace {

struct model_transforms_global_data
{
	// For the run.
	precalculated_model_normal *normals; // NUMBER_OF_PRECALCULATED_MODEL_NORMALS entries
	// Stays 0 until the table is complete, and the lookups below go by it, so before that they
	// find nothing.
	int32_t normal_count;
	// For the map.
	bool singular_matrix_logged;
};

model_transforms_global_data model_transforms_globals = {nullptr, 0, false};

bool matrix_is_unrotated(const matrix3x3 *matrix)
{
	// Only the diagonal is looked at.
	return matrix->n[0][0] == WORLD_MATRIX_ONE && matrix->n[1][1] == WORLD_MATRIX_ONE && matrix->n[2][2] == WORLD_MATRIX_ONE;
}

// The transformed offset, before it is kept in 16 or 32 bits.
void transform_offset(const world_point3d *point, const world_point3d *origin, const matrix3x3 *matrix, int32_t out[3])
{
	// The origin is taken off before the multiplication, so the matrix turns the point about the
	// origin. The wrapping operations give a defined result on overflow, where plain signed
	// arithmetic would not.
	const int32_t dx = wrap_sub(point->x, origin->x), dy = wrap_sub(point->y, origin->y), dz = wrap_sub(point->z, origin->z);
	for (int32_t c = 0; c < 3; ++c)
	{
		// The row index follows the input axis and the column the output axis: out x is n[0][0]*dx
		// + n[1][0]*dy + n[2][0]*dz. Swapping the two would apply the transposed matrix.
		const int32_t sum = wrap_add(wrap_add(wrap_mul(matrix->n[0][c], dx), wrap_mul(matrix->n[1][c], dy)), wrap_mul(matrix->n[2][c], dz));
		// The shift rounds down, not towards zero: a sum of 511 gives 0 but -1 gives -1. A
		// division would change results for negative offsets.
		out[c] = sum >> WORLD_FRACTIONAL_BITS;
	}
}

world_point3d widen(const short_world_point3d &point)
{
	return {point.x, point.y, point.z};
}

// Only reports; the value is not clamped, and the caller goes on with it as it is.
void log_out_of_short_range(const char *what, const char *expression, int32_t value)
{
	if (value >= INT16_MIN && value <= INT16_MAX) return;
	log_message(VAEL_HERE, "vwarn: %s - %s", csprintf(temporary, "%s: %d exceeds range of short", what, value), expression);
}

} // namespace

void reset_model_matrix_log_for_new_map(void)
{
	model_transforms_globals.singular_matrix_logged = false;
}

// ---------------------------------------------------------------- transforms

world_point3d *transform_model_point3d(world_point3d *result, const world_point3d *point, const world_point3d *origin,
	const matrix3x3 *matrix)
{
	// The result is collected here and stored at the end, so `result` may be the same object as
	// `point` or `origin`.
	int32_t out[3];
	transform_offset(point, origin, matrix, out);
	*result = {out[0], out[1], out[2]};
	return result;
}

short_world_point3d *transform_model_point3d_short_GAMEPLAY(short_world_point3d *result, const world_point3d *point,
	const world_point3d *origin, const matrix3x3 *matrix)
{
	int32_t out[3];
	// The casts keep the low 16 bits, so an offset of 40000 becomes -25536. Clamping or widening
	// here would change what the game rules compute.
	transform_offset(point, origin, matrix, out);
	*result = {int16_t(out[0]), int16_t(out[1]), int16_t(out[2])};
	return result;
}

world_vector3d *rotate_model_vector(world_vector3d *result, const world_vector3d *vector, const matrix3x3 *matrix)
{
	// A direction has no position, so it is passed as a point with a zero origin and is only
	// turned, never moved.
	const world_point3d point = {vector->i, vector->j, vector->k};
	const world_point3d origin = {0, 0, 0};
	int32_t out[3];
	transform_offset(&point, &origin, matrix, out);
	*result = {int16_t(out[0]), int16_t(out[1]), int16_t(out[2])};
	return result;
}

// Takes the offset from the geometry's centre, turns it and adds the model's location, so the
// centre itself lands exactly on the location. Unrotated on one axis with centre 100 and location
// 5000, 300 becomes 5200.
world_point3d *transform_geometry_point_to_world(const model_data *model, const short_world_point3d *point, world_point3d *result)
{
	const geometry_definition *geometry = get_model_geometry(model);
	const world_point3d p = widen(*point);
	const world_point3d center = geometry ? widen(geometry->center) : world_point3d{0, 0, 0};
	world_point3d offset;
	if (matrix_is_unrotated(&model->geometry_to_world_matrix))
		offset = {wrap_sub(p.x, center.x), wrap_sub(p.y, center.y), wrap_sub(p.z, center.z)};
	else
		transform_model_point3d(&offset, &p, &center, &model->geometry_to_world_matrix);
	*result = {wrap_add(model->location.x, offset.x), wrap_add(model->location.y, offset.y), wrap_add(model->location.z, offset.z)};
	return result;
}

// The same steps backwards: the location comes off, the offset is turned, then the centre is
// added, so 5200 in the example above returns to 300. With rotation or scale, rounding can keep a
// round trip from being exact.
world_point3d *transform_world_point_to_geometry(const model_data *model, const world_point3d *point, world_point3d *result)
{
	const geometry_definition *geometry = get_model_geometry(model);
	const world_point3d center = geometry ? widen(geometry->center) : world_point3d{0, 0, 0};
	world_point3d offset;
	if (matrix_is_unrotated(&model->world_to_geometry_matrix))
		offset = {wrap_sub(point->x, model->location.x), wrap_sub(point->y, model->location.y), wrap_sub(point->z, model->location.z)};
	else
		transform_model_point3d(&offset, point, &model->location, &model->world_to_geometry_matrix);
	*result = {wrap_add(center.x, offset.x), wrap_add(center.y, offset.y), wrap_add(center.z, offset.z)};
	return result;
}

// Differs from transform_geometry_point_to_world only in cutting the offset to 16 bits; the
// location is still added in 32 bits.
world_point3d *transform_geometry_point_to_world_short_GAMEPLAY(const model_data *model, const short_world_point3d *point,
	world_point3d *result)
{
	const geometry_definition *geometry = get_model_geometry(model);
	const world_point3d p = widen(*point);
	const world_point3d center = geometry ? widen(geometry->center) : world_point3d{0, 0, 0};
	short_world_point3d offset;
	// Both operands were widened from 16 bits, so the plain subtraction cannot overflow; only the
	// cast can wrap.
	if (matrix_is_unrotated(&model->geometry_to_world_matrix))
		offset = {int16_t(p.x - center.x), int16_t(p.y - center.y), int16_t(p.z - center.z)};
	else
		transform_model_point3d_short_GAMEPLAY(&offset, &p, &center, &model->geometry_to_world_matrix);
	*result = {wrap_add(model->location.x, offset.x), wrap_add(model->location.y, offset.y), wrap_add(model->location.z, offset.z)};
	return result;
}

// Both the offset and the final sum are cut to 16 bits. A point far from the model therefore wraps
// instead of staying far: an unrotated offset of 33000 becomes -32536.
short_world_point3d *transform_world_point_to_geometry_short_GAMEPLAY(const model_data *model, const world_point3d *point,
	short_world_point3d *result)
{
	const geometry_definition *geometry = get_model_geometry(model);
	const short_world_point3d center = geometry ? geometry->center : short_world_point3d{0, 0, 0};
	short_world_point3d offset;
	if (matrix_is_unrotated(&model->world_to_geometry_matrix))
		offset = {int16_t(wrap_sub(point->x, model->location.x)), int16_t(wrap_sub(point->y, model->location.y)),
			int16_t(wrap_sub(point->z, model->location.z))};
	else
		transform_model_point3d_short_GAMEPLAY(&offset, point, &model->location, &model->world_to_geometry_matrix);
	*result = {int16_t(center.x + offset.x), int16_t(center.y + offset.y), int16_t(center.z + offset.z)};
	return result;
}

// ---------------------------------------------------------------- matrices

matrix3x3 *downshift_trig_matrix_into_world_matrix(matrix3x3 *matrix)
{
	// Changes the matrix in place from trigonometric to world precision. It must run exactly once
	// per freshly built matrix, since a second pass would shift the entries down again.
	for (auto &row : matrix->n)
		for (int16_t &entry : row) entry = int16_t(entry >> (int32_t(TRIG_SHIFT) - int32_t(WORLD_FRACTIONAL_BITS)));
	return matrix;
}

int32_t world_matrix_cofactor(const matrix3x3 *matrix, int32_t i, int32_t j)
{
	// Picks the two rows, and below the two columns, that remain without row i and column j, in
	// rising order: 0 leaves 1 and 2, 1 leaves 0 and 2, 2 leaves 0 and 1.
	const int32_t r0 = i == 0 ? 1 : 0, r1 = i == 2 ? 1 : 2;
	const int32_t c0 = j == 0 ? 1 : 0, c1 = j == 2 ? 1 : 2;
	const auto &n = matrix->n;
	// Each product is shifted before the subtraction, and that rounding is part of the result:
	// products 1000 and 500 give 1 - 0 = 1, while shifting their difference would give 0.
	int32_t cofactor = ((n[r0][c0] * n[r1][c1]) >> WORLD_FRACTIONAL_BITS) - ((n[r0][c1] * n[r1][c0]) >> WORLD_FRACTIONAL_BITS);
	if ((i + j) & 1) cofactor = -cofactor;
	log_out_of_short_range("cofactor", "cofactor>=SHORT_MIN && cofactor<=SHORT_MAX", cofactor);
	return cofactor;
}

int32_t world_matrix_determinant(const matrix3x3 *matrix)
{
	// Expands along row 0, shifting each term before it is added. A matrix with 512 on the
	// diagonal and 0 elsewhere gives 512, so 512 stands for one here too.
	int32_t determinant = 0;
	for (int32_t j = 0; j < 3; ++j)
		determinant = wrap_add(determinant, wrap_mul(matrix->n[0][j], world_matrix_cofactor(matrix, 0, j)) >> WORLD_FRACTIONAL_BITS);
	log_out_of_short_range("determinant", "determinant>=SHORT_MIN && determinant<=SHORT_MAX", determinant);
	return determinant;
}

bool world_matrix_inverse(const matrix3x3 *matrix, matrix3x3 *result)
{
	const int32_t determinant = world_matrix_determinant(matrix);
	// Rounding can bring this to 0 for a small but regular matrix: with 32 on the diagonal the
	// cofactor is 1024 >> 9 = 2, and 32 * 2 >> 9 is 0. `result` is then left untouched.
	if (determinant == 0) return false;
	matrix3x3 inverse;
	// Row and column are swapped in the cofactor call, which gives the adjugate, then scaled by
	// 512 over the determinant. With 1024 on the diagonal, cofactor 2048 and determinant 4096 give
	// 256, one half. The local copy lets `result` be `matrix` itself.
	for (int32_t r = 0; r < 3; ++r)
		for (int32_t c = 0; c < 3; ++c)
			inverse.n[r][c] = int16_t(wrap_div(wrap_mul(world_matrix_cofactor(matrix, c, r), WORLD_MATRIX_ONE), determinant));
	*result = inverse;
	return true;
}

void get_geometry_matrices(const world_vector3d *forward, const world_vector3d *up, const world_vector3d *scale, matrix3x3 *g2w,
	matrix3x3 *w2g)
{
	build_rotation_matrix3d(g2w, forward, up);
	downshift_trig_matrix_into_world_matrix(g2w);
	// Without scaling, the inverse is built directly as a rotation, which avoids the division and
	// can't fail as singular.
	if (scale->i == GEOMETRY_NORMAL_SCALE && scale->j == GEOMETRY_NORMAL_SCALE && scale->k == GEOMETRY_NORMAL_SCALE)
	{
		build_inverse_rotation_matrix3d(w2g, forward, up);
		downshift_trig_matrix_into_world_matrix(w2g);
		return;
	}
	const int32_t factors[3] = {scale->i, scale->j, scale->k};
	// Column c feeds output axis c, so each factor stretches the offset along that axis after the
	// turn. A factor of 256 makes an entry of 512 into 256.
	for (int32_t r = 0; r < 3; ++r)
		for (int32_t c = 0; c < 3; ++c) g2w->n[r][c] = int16_t((g2w->n[r][c] * factors[c]) >> WORLD_FRACTIONAL_BITS);
	// The inverse has to stay on the left of the &&: it fills `w2g`, and behind the logged flag it
	// would stop being computed once a singular matrix had been reported.
	if (!world_matrix_inverse(g2w, w2g) && !model_transforms_globals.singular_matrix_logged)
	{
		// The world-to-geometry matrix keeps the last one defined.
		model_transforms_globals.singular_matrix_logged = true;
		log_message(VAEL_HERE, "vwarn: %s - %s",
			csprintf(temporary, "scale (#%d,#%d,#%d) leaves the geometry matrix singular", scale->i, scale->j, scale->k), "determinant!=0");
	}
}

// ---------------------------------------------------------------- the normal table

void build_precalculated_model_normals(void)
{
	if (model_transforms_globals.normals) return;
	// The rings below read both trigonometric tables, so they must exist first.
	if (!cosine_table || !sine_table) initialize_world();
	const size_t bytes = sizeof(precalculated_model_normal) * NUMBER_OF_PRECALCULATED_MODEL_NORMALS;
	// If this fails, the pointer stays null and the count 0, which the lookups handle; a later
	// call tries again.
	model_transforms_globals.normals = static_cast<precalculated_model_normal *>(new_pointer_z(bytes));
	if (!model_transforms_globals.normals)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for precalculated model normal table.", int(bytes));
		return;
	}
	int32_t count = 0;
	for (int32_t ring = 0; ring < NUMBER_OF_MODEL_NORMAL_RINGS; ++ring)
	{
		// Rings start straight up at a quarter circle and go down by one separation each time.
		const angle elevation = angle(QUARTER_CIRCLE - MODEL_NORMAL_RING_SEPARATION * ring);
		const int32_t cosine = cosine_table[angle_to_trig_index(elevation)];
		const int32_t sine = sine_table[angle_to_trig_index(elevation)];
		// The number of normals follows the ring's circumference, which shrinks with the cosine,
		// so spacing stays roughly even. The added 1 gives the pole its single normal and keeps
		// the next division from having a zero divisor.
		const int32_t ring_count = (4 * cosine) / MODEL_NORMAL_RING_SEPARATION + 1;
		// The remainder is dropped, so the last gap of a ring may be wider: 100 steps over 7
		// normals gives 14 each and a last gap of 16.
		const int32_t direction_delta = FULL_CIRCLE / ring_count;
		for (int32_t n = 0; n < ring_count; ++n)
		{
			// Guards the write below. The break leaves only this ring; any later ring comes here
			// too, logs and stops at once.
			if (count >= NUMBER_OF_PRECALCULATED_MODEL_NORMALS)
			{
				log_message(VAEL_HERE, "ring normal count: %d elevation: %d, direction delta: %d", count + 1, int(elevation),
					direction_delta);
				break;
			}
			const angle direction = angle(n * direction_delta);
			precalculated_model_normal &normal = model_transforms_globals.normals[count++];
			// The horizontal part is the elevation's cosine split by direction, shifted back
			// because two scaled values were multiplied. The vertical part is the sine alone and
			// needs no shift.
			normal.i = int16_t((cosine * cosine_table[angle_to_trig_index(direction)]) >> TRIG_SHIFT);
			normal.j = int16_t((cosine * sine_table[angle_to_trig_index(direction)]) >> TRIG_SHIFT);
			normal.k = int16_t(sine);
			normal.unused = 0;
		}
	}
	model_transforms_globals.normal_count = count;
}

const precalculated_model_normal *get_precalculated_model_normals(int32_t *count)
{
	if (count) *count = model_transforms_globals.normal_count;
	return model_transforms_globals.normals;
}

void get_model_normal(int16_t normal_index, world_vector3d *normal)
{
	// On a bad index, or before the table is built, `normal` is left as it was, so a caller that
	// can't rule this out should set it beforehand.
	if (!model_transforms_globals.normals || normal_index < 0 || normal_index >= model_transforms_globals.normal_count)
	{
		log_message(VAEL_HERE, "assert: %s", "normal_index>=0 && normal_index<NUMBER_OF_PRECALCULATED_MODEL_NORMALS");
		return;
	}
	const precalculated_model_normal &entry = model_transforms_globals.normals[normal_index];
	*normal = {entry.i, entry.j, entry.k};
}

// Scans the whole table for the smallest squared distance. The strict comparison lets the lower
// index win a tie, so table order affects the result. An empty table gives NONE.
int16_t match_precalculated_model_normal(const world_vector3d *normal)
{
	int16_t best = NONE;
	int64_t best_distance = 0;
	for (int32_t index = 0; index < model_transforms_globals.normal_count; ++index)
	{
		const precalculated_model_normal &entry = model_transforms_globals.normals[index];
		// 64 bits are needed: a difference of two 16-bit values can reach 65535, and its square
		// alone exceeds a signed 32-bit integer.
		const int64_t di = entry.i - normal->i, dj = entry.j - normal->j, dk = entry.k - normal->k;
		const int64_t distance = di * di + dj * dj + dk * dk;
		if (best == NONE || distance < best_distance)
		{
			best = int16_t(index);
			best_distance = distance;
		}
	}
	return best;
}

void calculate_geometry_cell_width_and_height(const geometry_definition *geometry, int16_t *width, int16_t *height)
{
	// Counts cells from the geometry's origin to the maximum corner, rounding up; the minimum
	// corner plays no part. A corner at exactly two WORLD_ONE gives 2, one unit further gives 3.
	const int32_t x = geometry->bounds.maximum_corner.x, y = geometry->bounds.maximum_corner.y;
	*width = int16_t(x / WORLD_ONE + (x % WORLD_ONE ? 1 : 0));
	*height = int16_t(y / WORLD_ONE + (y % WORLD_ONE ? 1 : 0));
}

// ---------------------------------------------------------------- model vectors and matrices

void build_model_vectors(angle yaw, angle pitch, world_vector3d *forward, world_vector3d *up)
{
	// Forward is column 0 of the rotation and up is column 2. They are passed on without a
	// downshift, because get_geometry_matrices does its own after rebuilding the matrices from
	// them.
	matrix3x3 rotation;
	build_rotation_matrix(&rotation, yaw, pitch);
	*forward = {rotation.n[0][0], rotation.n[1][0], rotation.n[2][0]};
	*up = {rotation.n[0][2], rotation.n[1][2], rotation.n[2][2]};
}

void update_model_matrices(model_data *model)
{
	// Needed after a change to the forward, up or scale vector, as the transforms read only the
	// stored matrices. A new location needs no update, since it is added separately.
	get_geometry_matrices(&model->forward_vector, &model->up_vector, &model->scale_vector, &model->geometry_to_world_matrix,
		&model->world_to_geometry_matrix);
}
