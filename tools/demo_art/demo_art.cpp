// demo_art: draws the demo data set's warrior and writes it as PNG frames
// with the collection description tagtool builds the '.256' tag from.
//
//   demo_art FOLDER
//
// The warrior is a handful of solid shapes (capsules, ellipsoids, a cut
// sphere) ray-marched from a camera looking down at 30 degrees, in five
// facings 45 degrees apart (front, front three-quarter, side, back
// three-quarter, back); the collection's eight views mirror the other three.
// Each surface colour is quantized to four light levels and the silhouette
// gets a dark outline, so the whole set uses a few dozen colours. The tabard
// and the shield face are the only saturated blues: the collection's team
// hue change takes exactly them.
//
// Sequences: "idle" (one frame) and "walking" (four frames, legs and arms
// swinging in opposition with a small bob).
//
// Output is a pure function of the code: no clocks, no randomness, and the
// PNG writer adds no time stamp, so every build writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

namespace {

constexpr int SPRITE_WIDTH = 44;
constexpr int SPRITE_HEIGHT = 56;
constexpr int ORIGIN_X = SPRITE_WIDTH / 2; // where the feet stand
constexpr int ORIGIN_Y = SPRITE_HEIGHT - 7;
constexpr int FACINGS = 5;
constexpr int WALKING_FRAMES = 4;
constexpr double PI = 3.14159265358979323846;
constexpr double ELEVATION = 30.0 * PI / 180.0;

// The team range: blue hues of the tabard and shield, in 1/65536 turns.
constexpr int TEAM_HUE0 = 36000, TEAM_HUE1 = 47000, TEAM_MEDIAN_HUE = 40960, TEAM_MINIMUM_SATURATION = 22000;

struct vec3
{
	double x, y, z;
};

vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 operator*(vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(vec3 a) { return std::sqrt(dot(a, a)); }
vec3 normalize(vec3 a) { return a * (1.0 / length(a)); }

enum material
{
	_material_skin,
	_material_steel,
	_material_mail,
	_material_team,
	_material_leather,
	_material_boot,
	_material_gold,
	_material_eye,
	NUMBER_OF_MATERIALS
};

struct rgb8
{
	int r, g, b;
};

const rgb8 material_colors[NUMBER_OF_MATERIALS] = {
	{228, 176, 136}, // skin
	{184, 190, 200}, // steel: helmet, blade, shield rim
	{132, 136, 146}, // mail sleeves
	{48, 88, 208}, // team: tabard and shield face
	{122, 80, 46}, // leather: belt, trousers
	{78, 52, 34}, // boots
	{214, 174, 64}, // gold: hilt, shield boss
	{34, 26, 22}, // eyes
};
constexpr rgb8 OUTLINE_COLOR = {22, 18, 16};

// ---------------------------------------------------------------- shapes

double capsule(vec3 p, vec3 a, vec3 b, double radius)
{
	vec3 ab = b - a, ap = p - a;
	double t = std::clamp(dot(ap, ab) / dot(ab, ab), 0.0, 1.0);
	return length(ap - ab * t) - radius;
}

double ellipsoid(vec3 p, vec3 center, vec3 radii)
{
	vec3 q = p - center;
	vec3 scaled = {q.x / radii.x, q.y / radii.y, q.z / radii.z};
	double k0 = length(scaled);
	vec3 scaled2 = {q.x / (radii.x * radii.x), q.y / (radii.y * radii.y), q.z / (radii.z * radii.z)};
	double k1 = length(scaled2);
	return k1 > 0 ? k0 * (k0 - 1.0) / k1 : -std::min({radii.x, radii.y, radii.z});
}

double sphere(vec3 p, vec3 center, double radius)
{
	return length(p - center) - radius;
}

// The pose of one frame.
struct pose
{
	double leg_swing; // radians, the right leg forward when positive
	double arm_swing;
	double leg_lift; // the right foot raised when positive, the left when negative
	double bob;
};

struct hit
{
	double distance;
	material kind;
};

void take(hit &best, double distance, material kind)
{
	if (distance < best.distance) best = {distance, kind};
}

// The warrior in model space: feet on y = 0, facing +z, its right side at -x.
hit warrior(vec3 p, const pose &pose)
{
	hit best = {1e9, _material_skin};
	const double lift = pose.bob;

	// Legs: hip to knee to ankle, swinging about the hip in the y-z plane.
	for (int side = -1; side <= 1; side += 2)
	{
		const double swing = side < 0 ? pose.leg_swing : -pose.leg_swing;
		vec3 hip = {side * 3.2, 19.0 + lift, 0.0};
		vec3 knee = hip + vec3{0.0, -8.5 * std::cos(swing), 8.5 * std::sin(swing)} + vec3{0.0, 0.0, 1.2 * std::max(0.0, -std::sin(swing)) + 0.4};
		vec3 ankle = knee + vec3{0.0, -8.0 * std::cos(swing * 0.6), 8.0 * std::sin(swing * 0.6) - 0.6};
		// The passing leg lifts its foot and bends its knee forward.
		const double raise = std::max(0.0, side < 0 ? pose.leg_lift : -pose.leg_lift);
		knee = knee + vec3{0.0, 1.2 * raise, 2.2 * raise};
		ankle = ankle + vec3{0.0, 3.0 * raise, 0.8 * raise};
		ankle.y = std::max(ankle.y, 2.3);
		take(best, capsule(p, hip, knee, 2.7), _material_leather);
		take(best, capsule(p, knee, ankle, 2.4), _material_boot);
		take(best, capsule(p, ankle, ankle + vec3{0.0, -0.4, 2.6}, 2.2), _material_boot);
	}

	// Body: the tabard over the torso, a belt, steel shoulders.
	take(best, ellipsoid(p, {0.0, 27.0 + lift, 0.0}, {6.4, 8.8, 4.2}), _material_team);
	take(best, ellipsoid(p, {0.0, 20.6 + lift, 0.0}, {6.2, 1.4, 4.3}), _material_leather);
	for (int side = -1; side <= 1; side += 2) take(best, sphere(p, {side * 6.4, 33.0 + lift, 0.0}, 3.0), _material_steel);

	// Arms in mail, counter-swinging; the right hand holds the sword, the left the shield.
	for (int side = -1; side <= 1; side += 2)
	{
		const double swing = side < 0 ? -pose.arm_swing : pose.arm_swing;
		vec3 shoulder = {side * 7.2, 32.0 + lift, 0.0};
		vec3 elbow = shoulder + vec3{side * 1.0, -6.5, 2.5 + 3.0 * std::sin(swing)};
		vec3 hand = elbow + vec3{0.0, -5.0, 3.0 + 2.0 * std::sin(swing)};
		if (side > 0) hand = elbow + vec3{-1.0, -3.5, 4.0}; // the shield arm stays raised
		take(best, capsule(p, shoulder, elbow, 2.0), _material_mail);
		take(best, capsule(p, elbow, hand, 1.8), _material_mail);
		take(best, sphere(p, hand, 1.8), _material_skin);

		if (side < 0)
		{
			// Sword: a gold guard and grip, a long steel blade pointing up and forward.
			vec3 up = normalize({-0.5, 1.0, 0.3});
			take(best, capsule(p, hand - up * 2.0, hand + up * 1.5, 0.9), _material_gold);
			vec3 guard = hand + up * 1.6;
			take(best, capsule(p, guard + vec3{-2.6, 0.0, 0.0}, guard + vec3{2.6, 0.0, 0.0}, 0.8), _material_gold);
			take(best, capsule(p, guard, guard + up * 16.0, 0.85), _material_steel);
		}
		else
		{
			// Shield: a flattened disc facing forward, team face, steel rim, gold boss.
			vec3 center = hand + vec3{-1.5, 1.5, 1.6};
			double disc = ellipsoid(p, center, {5.6, 7.0, 1.2});
			vec3 q = p - center;
			double r = std::sqrt((q.x / 5.6) * (q.x / 5.6) + (q.y / 7.0) * (q.y / 7.0));
			take(best, disc, r < 0.78 ? _material_team : _material_steel);
			take(best, sphere(p, center + vec3{0.0, 0.0, 1.0}, 1.4), _material_gold);
		}
	}

	// Head, a steel helmet with a nose guard, eyes.
	vec3 head = {0.0, 40.8 + lift, 0.5};
	take(best, sphere(p, head, 4.2), _material_skin);
	double helmet = std::max(sphere(p, head + vec3{0.0, 1.0, -0.3}, 4.6), (head.y + 1.0) - p.y);
	take(best, helmet, _material_steel);
	take(best, capsule(p, head + vec3{0.0, 2.0, 4.3}, head + vec3{0.0, -0.8, 4.3}, 0.55), _material_steel);
	for (int side = -1; side <= 1; side += 2) take(best, sphere(p, head + vec3{side * 1.7, -0.3, 3.6}, 0.8), _material_eye);
	return best;
}

// ---------------------------------------------------------------- rendering

struct image
{
	std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(SPRITE_WIDTH) * SPRITE_HEIGHT * 4, 0);
	void set(int x, int y, rgb8 color)
	{
		uint8_t *p = &rgba[(size_t(y) * SPRITE_WIDTH + size_t(x)) * 4];
		p[0] = uint8_t(color.r), p[1] = uint8_t(color.g), p[2] = uint8_t(color.b), p[3] = 255;
	}
	bool opaque(int x, int y) const
	{
		return x >= 0 && y >= 0 && x < SPRITE_WIDTH && y < SPRITE_HEIGHT && rgba[(size_t(y) * SPRITE_WIDTH + size_t(x)) * 4 + 3];
	}
};

// Model space point of a world point for a figure turned by `facing` radians.
vec3 to_model(vec3 world, double facing)
{
	double c = std::cos(facing), s = std::sin(facing);
	return {c * world.x - s * world.z, world.y, s * world.x + c * world.z};
}

vec3 model_normal(vec3 p, const pose &pose)
{
	const double e = 0.01;
	return normalize({warrior(p + vec3{e, 0, 0}, pose).distance - warrior(p - vec3{e, 0, 0}, pose).distance,
		warrior(p + vec3{0, e, 0}, pose).distance - warrior(p - vec3{0, e, 0}, pose).distance,
		warrior(p + vec3{0, 0, e}, pose).distance - warrior(p - vec3{0, 0, e}, pose).distance});
}

image render(double facing, const pose &pose)
{
	const vec3 right = {1.0, 0.0, 0.0};
	const vec3 up = {0.0, std::cos(ELEVATION), -std::sin(ELEVATION)};
	const vec3 forward = {0.0, -std::sin(ELEVATION), -std::cos(ELEVATION)}; // into the picture
	const vec3 light = normalize({-0.55, 0.85, 0.6}); // from the upper left, in front

	image result;
	for (int py = 0; py < SPRITE_HEIGHT; ++py)
	{
		for (int px = 0; px < SPRITE_WIDTH; ++px)
		{
			vec3 on_plane = right * (px + 0.5 - ORIGIN_X) + up * (ORIGIN_Y - (py + 0.5));
			vec3 position = on_plane - forward * 80.0;
			double travelled = 0.0;
			for (int step = 0; step < 200 && travelled < 160.0; ++step)
			{
				vec3 model = to_model(position, facing);
				hit h = warrior(model, pose);
				if (h.distance < 0.02)
				{
					// The light is fixed to the camera, so turn it into model space too.
					vec3 n = model_normal(model, pose);
					double diffuse = std::max(0.0, dot(n, to_model(light, facing)));
					int level = int(std::lround(diffuse * 3.0));
					double intensity = 0.5 + level * (0.5 / 3.0);
					rgb8 base = material_colors[h.kind];
					result.set(px, py, {int(std::lround(base.r * intensity)), int(std::lround(base.g * intensity)), int(std::lround(base.b * intensity))});
					break;
				}
				position = position + forward * h.distance;
				travelled += h.distance;
			}
		}
	}

	// A one-pixel dark outline around the silhouette.
	image outlined = result;
	for (int py = 0; py < SPRITE_HEIGHT; ++py)
		for (int px = 0; px < SPRITE_WIDTH; ++px)
		{
			if (result.opaque(px, py)) continue;
			if (result.opaque(px - 1, py) || result.opaque(px + 1, py) || result.opaque(px, py - 1) || result.opaque(px, py + 1))
				outlined.set(px, py, OUTLINE_COLOR);
		}
	return outlined;
}

bool write_png(const std::filesystem::path &path, const image &picture)
{
	png_image png{};
	png.version = PNG_IMAGE_VERSION;
	png.width = SPRITE_WIDTH;
	png.height = SPRITE_HEIGHT;
	png.format = PNG_FORMAT_RGBA;
	if (!png_image_write_to_file(&png, path.string().c_str(), 0, picture.rgba.data(), 0, nullptr))
	{
		fprintf(stderr, "demo_art: can't write %s: %s\n", path.string().c_str(), png.message);
		return false;
	}
	return true;
}

// The key point: the sword hand's height at the body's centre line.
void key_point(int *x, int *y)
{
	*x = ORIGIN_X;
	*y = ORIGIN_Y - int(std::lround(22.0 * std::cos(ELEVATION)));
}

std::string frame_sources(const std::string &sequence, int frames)
{
	int key_x, key_y;
	key_point(&key_x, &key_y);
	std::string text;
	for (int f = 0; f < frames; ++f)
	{
		text += f ? ",\n        [" : "        [";
		for (int v = 0; v < FACINGS; ++v)
		{
			char entry[256];
			snprintf(entry, sizeof(entry), "%s{\"bitmap\": \"%s %d view %d\", \"registration\": [%d, %d], \"key\": [%d, %d]}", v ? ", " : "",
				sequence.c_str(), f, v, ORIGIN_X, ORIGIN_Y, key_x, key_y);
			text += entry;
		}
		text += "]";
	}
	return text;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2)
	{
		fprintf(stderr, "usage: demo_art FOLDER\n");
		return 1;
	}
	const std::filesystem::path folder = argv[1];
	std::error_code error;
	std::filesystem::create_directories(folder, error);
	if (error)
	{
		fprintf(stderr, "demo_art: can't make %s\n", folder.string().c_str());
		return 1;
	}

	struct sequence_art
	{
		const char *name;
		int frames;
	};
	const sequence_art sequences[] = {{"idle", 1}, {"walking", WALKING_FRAMES}};

	std::string bitmaps;
	for (const sequence_art &sequence : sequences)
	{
		for (int f = 0; f < sequence.frames; ++f)
		{
			pose frame_pose = {0.0, 0.0, 0.0, 0.0};
			if (sequence.frames > 1)
			{
				double phase = 2.0 * PI * f / sequence.frames;
				frame_pose = {0.45 * std::sin(phase), 0.7 * std::sin(phase), std::cos(phase), 0.6 * std::fabs(std::cos(phase)) - 0.3};
			}
			for (int v = 0; v < FACINGS; ++v)
			{
				const std::string name = std::string(sequence.name) + " " + std::to_string(f) + " view " + std::to_string(v);
				const std::string file = std::string("warrior_") + sequence.name + "_" + std::to_string(f) + "_" + std::to_string(v) + ".png";
				if (!write_png(folder / file, render(v * PI / 4.0, frame_pose))) return 1;
				if (!bitmaps.empty()) bitmaps += ",\n";
				bitmaps += "    {\"name\": \"" + name + "\", \"image\": \"" + file + "\", \"storage\": \"run_length\"}";
			}
		}
	}

	// Written last: the build waits for this file, so the images are there.
	char hue_change[512];
	snprintf(hue_change, sizeof(hue_change),
		"    {\"name\": \"team\", \"hue0\": %d, \"hue1\": %d, \"minimum_saturation\": %d, \"median_hue\": %d, \"primary\": true}", TEAM_HUE0,
		TEAM_HUE1, TEAM_MINIMUM_SATURATION, TEAM_MEDIAN_HUE);
	std::string text = "// Made by demo_art; the demo warrior's collection description for tagtool.\n{\n";
	text += "  \"user_flags\": [\"monsters\"],\n";
	text += "  \"hue_changes\": [\n" + std::string(hue_change) + "\n  ],\n";
	text += "  \"bitmaps\": [\n" + bitmaps + "\n  ],\n";
	text += "  \"sequences\": [\n";
	text += "    {\"name\": \"idle\", \"views\": 8, \"mirroring\": true, \"ticks_per_frame\": 8, \"pixels_to_world\": 0.4,\n";
	text += "      \"radius\": 8, \"height0\": 46, \"frames\": [\n" + frame_sources("idle", 1) + "\n      ]},\n";
	text += "    {\"name\": \"walking\", \"views\": 8, \"mirroring\": true, \"ticks_per_frame\": 4, \"key_frame\": 2, \"pixels_to_world\": 0.4,\n";
	text += "      \"radius\": 8, \"height0\": 46, \"frames\": [\n" + frame_sources("walking", WALKING_FRAMES) + "\n      ]}\n";
	text += "  ]\n}\n";

	const std::filesystem::path description = folder / "warrior.json";
	const std::filesystem::path temporary = folder / ".warrior.json";
	{
		std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
		stream << text;
		if (!stream) return fprintf(stderr, "demo_art: can't write %s\n", temporary.string().c_str()), 1;
	}
	std::filesystem::rename(temporary, description, error);
	if (error) return fprintf(stderr, "demo_art: can't write %s\n", description.string().c_str()), 1;
	return 0;
}
