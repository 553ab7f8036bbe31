// demo_art: draws the demo data set's figures and writes them as PNG frames
// with the collection descriptions tagtool builds the '.256' tags from.
//
//   demo_art FOLDER
//   demo_art --icon HEADER   (the window icon, icon_art.cpp)
//
// Three figures: the warrior (sword and round shield), the swordsman (a long
// sword, a cape, no shield) and the archer (hooded, a bow and a quiver); and
// two creatures of the meadows, a deer and a chicken.
// Each is a handful of solid shapes (capsules, ellipsoids, cut spheres)
// ray-marched from a camera looking down at 30 degrees, in five facings 45
// degrees apart (front, front three-quarter, side, back three-quarter,
// back); the collections' eight views mirror the other three. Each surface
// colour is quantized to four light levels and the silhouette gets a dark
// outline, so every set uses a few dozen colours. The tabard, cape, hood and
// shield face are the only saturated blues: the collections' team hue
// change takes exactly them.
//
// Every frame casts the figure's shadow (a soft ellipse of colour-map
// texels). Sequences: every figure has "idle" (one frame) and "walking" (four frames,
// the creatures' four legs or two in the same swing,
// legs and arms swinging in opposition with a small bob); the swordsman and
// the archer also have "attacking" (four frames: the sword raised, held
// overhead, struck and followed through; the arrow nocked, drawn, held at
// full draw and loosed).
//
// The arrow: a collection of its own with "arrow" (the arrow in flight, one
// frame in the five facings, the head toward the viewer in the front view)
// and "arrow stain" (one view: an arrow stuck in the ground with its shadow,
// painted into the map where an arrow lands).
//
// Output is a pure function of the code: no clocks, no randomness, and the
// PNG writer adds no time stamp, so every build writes the same bytes. The
// collection descriptions are written last, the warrior's very last (the
// build waits for it).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_art.h"

#include "icon_art.h"

namespace {

constexpr int SPRITE_WIDTH = 44;
constexpr int SPRITE_HEIGHT = 56;
constexpr int ORIGIN_X = SPRITE_WIDTH / 2; // where the feet stand
constexpr int ORIGIN_Y = SPRITE_HEIGHT - 7;
constexpr int FACINGS = 5;
constexpr int WALKING_FRAMES = 4;
constexpr int ATTACK_FRAMES = 4;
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
	_material_wood,
	_material_string,
	_material_feather,
	_material_hide,
	_material_pale,
	_material_comb,
	_material_beak,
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
	{138, 96, 50}, // wood: the bow, arrow shafts
	{222, 214, 190}, // bow string
	{196, 64, 40}, // fletching
	{150, 98, 56}, // hide: the deer's coat
	{236, 226, 204}, // pale: the deer's tail and belly, the chicken's feathers
	{204, 40, 36}, // the chicken's comb
	{232, 170, 52}, // beak and chicken legs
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

enum figure_kind
{
	_figure_warrior,
	_figure_swordsman,
	_figure_archer,
	_figure_deer,
	_figure_chicken,
	NUMBER_OF_FIGURES
};

// The pose of one frame.
struct pose
{
	double leg_swing; // radians, the right leg forward when positive
	double arm_swing;
	double leg_lift; // the right foot raised when positive, the left when negative
	double bob;
	int attack_frame; // -1: not attacking, else 0-3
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

// A limb direction: `pitch` 0 straight down, pi/2 forward, pi straight up;
// `spread` leans it out to the figure's `side`.
vec3 limb_direction(double pitch, double spread, int side)
{
	return {side * std::sin(spread), -std::cos(pitch) * std::cos(spread), std::sin(pitch) * std::cos(spread)};
}

// Legs: hip to knee to ankle, swinging about the hip in the y-z plane.
void legs(hit &best, vec3 p, const pose &pose)
{
	const double lift = pose.bob;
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
}

// A face under a helmet or a hood: skin and eyes.
void face(hit &best, vec3 p, vec3 head)
{
	take(best, sphere(p, head, 4.2), _material_skin);
	for (int side = -1; side <= 1; side += 2) take(best, sphere(p, head + vec3{side * 1.7, -0.3, 3.6}, 0.8), _material_eye);
}

void steel_helmet(hit &best, vec3 p, vec3 head)
{
	double helmet = std::max(sphere(p, head + vec3{0.0, 1.0, -0.3}, 4.6), (head.y + 1.0) - p.y);
	take(best, helmet, _material_steel);
	take(best, capsule(p, head + vec3{0.0, 2.0, 4.3}, head + vec3{0.0, -0.8, 4.3}, 0.55), _material_steel);
}

// The warrior in model space: feet on y = 0, facing +z, its right side at -x.
hit warrior(vec3 p, const pose &pose)
{
	hit best = {1e9, _material_skin};
	const double lift = pose.bob;
	legs(best, p, pose);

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

	vec3 head = {0.0, 40.8 + lift, 0.5};
	face(best, p, head);
	steel_helmet(best, p, head);
	return best;
}

// The swordsman's sword arm in each attack frame: upper-arm pitch, elbow
// bend, the blade's pitch.
struct swing_frame
{
	double pitch, bend, blade;
};
const swing_frame swordsman_swing[4] = {{2.7, 0.2, 3.0}, {2.3, 0.7, 2.6}, {1.4, 0.1, 1.4}, {0.7, 0.2, 0.9}};

// The swordsman: mail coat, a team tabard and cape, a long sword, no shield.
hit swordsman(vec3 p, const pose &pose)
{
	hit best = {1e9, _material_skin};
	const double lift = pose.bob;
	legs(best, p, pose);

	take(best, ellipsoid(p, {0.0, 27.0 + lift, 0.2}, {6.2, 8.6, 4.0}), _material_team);
	take(best, ellipsoid(p, {0.0, 21.0 + lift, 0.0}, {6.0, 1.5, 4.2}), _material_leather);
	take(best, ellipsoid(p, {0.0, 30.0 + lift, -0.6}, {6.8, 3.8, 4.2}), _material_mail); // mail over the shoulders
	// The cape hangs from the shoulders behind the back, flaring toward the knees.
	{
		vec3 q = p - vec3{0.0, 24.0 + lift, -4.6};
		double flare = 1.0 + 0.25 * std::clamp((9.0 - q.y) / 18.0, 0.0, 1.0);
		take(best, std::max(ellipsoid(p, {0.0, 24.0 + lift, -4.6}, {7.2 * flare, 11.0, 1.3}), p.y - (33.0 + lift)), _material_team);
	}

	for (int side = -1; side <= 1; side += 2)
	{
		vec3 shoulder = {side * 7.0, 32.0 + lift, 0.0};
		vec3 elbow, hand;
		double blade_pitch = 2.1;
		if (side < 0 && pose.attack_frame >= 0)
		{
			const swing_frame &frame = swordsman_swing[pose.attack_frame];
			elbow = shoulder + limb_direction(frame.pitch, 0.15, side) * 6.8;
			hand = elbow + limb_direction(frame.pitch + frame.bend, 0.05, side) * 5.6;
			blade_pitch = frame.blade;
		}
		else
		{
			const double swing = side < 0 ? -pose.arm_swing : pose.arm_swing;
			const double resting = side < 0 ? 0.5 : 0.15; // the sword arm carries the blade forward
			elbow = shoulder + limb_direction(resting + 0.5 * swing, 0.12, side) * 6.8;
			hand = elbow + limb_direction(resting + 0.9 + 0.5 * swing, 0.05, side) * 5.6;
		}
		take(best, capsule(p, shoulder, elbow, 2.0), _material_mail);
		take(best, capsule(p, elbow, hand, 1.8), _material_mail);
		take(best, sphere(p, hand, 1.8), _material_skin);
		if (side < 0)
		{
			vec3 along = limb_direction(blade_pitch, -0.1, side);
			take(best, capsule(p, hand - along * 2.6, hand + along * 1.2, 0.9), _material_leather); // grip
			take(best, sphere(p, hand - along * 3.0, 1.1), _material_gold); // pommel
			vec3 guard = hand + along * 1.4;
			vec3 across = normalize({1.0, 0.0, 0.0});
			take(best, capsule(p, guard - across * 3.0, guard + across * 3.0, 0.8), _material_gold);
			take(best, capsule(p, guard, guard + along * 19.0, 0.9), _material_steel);
		}
	}

	vec3 head = {0.0, 40.8 + lift, 0.5};
	face(best, p, head);
	steel_helmet(best, p, head);
	return best;
}

// The archer's draw: where the string hand is in each attack frame, and
// how far the string is pulled back from the bow.
struct draw_frame
{
	vec3 elbow, hand;
	double pull;
};
const draw_frame archer_draw[4] = {
	{{-8.0, 27.5, 4.0}, {-1.0, 30.5, 9.5}, 1.0},
	{{-9.5, 31.0, 1.5}, {-3.0, 33.5, 4.5}, 6.0},
	{{-10.0, 33.5, -2.0}, {-2.5, 36.0, 2.0}, 9.0},
	{{-10.5, 34.0, -4.0}, {-7.0, 36.5, -6.5}, 0.0}};

// The archer: a team hood and tunic, a leather jerkin, a bow in the left
// hand and a quiver on the back.
hit archer(vec3 p, const pose &pose)
{
	hit best = {1e9, _material_skin};
	const double lift = pose.bob;
	const bool attacking = pose.attack_frame >= 0;
	legs(best, p, pose);

	take(best, ellipsoid(p, {0.0, 23.5 + lift, 0.0}, {6.3, 5.0, 4.3}), _material_team); // tunic skirt
	take(best, ellipsoid(p, {0.0, 29.0 + lift, 0.0}, {6.0, 6.5, 4.0}), _material_leather); // jerkin
	take(best, ellipsoid(p, {0.0, 21.2 + lift, 0.0}, {6.1, 1.2, 4.3}), _material_boot); // belt
	// Quiver: a leather tube across the back with red fletchings at the right shoulder.
	{
		vec3 bottom = {3.5, 20.0 + lift, -5.2}, top = {-3.5, 35.0 + lift, -5.4};
		take(best, capsule(p, bottom, top, 1.9), _material_leather);
		for (int arrow = 0; arrow < 3; ++arrow)
		{
			vec3 base = top + vec3{-0.8 + 0.8 * arrow, 0.5, 0.3 * arrow};
			take(best, capsule(p, base, base + vec3{-0.8, 3.5, 0.0}, 0.7), _material_feather);
		}
	}

	// Arms: the left holds the bow out in front when shooting, low at the side otherwise.
	vec3 bow_hand = {};
	for (int side = -1; side <= 1; side += 2)
	{
		vec3 shoulder = {side * 6.8, 32.0 + lift, 0.0};
		vec3 elbow, hand;
		if (attacking && side > 0)
		{
			elbow = shoulder + vec3{-0.8, 0.6, 6.2};
			hand = elbow + vec3{-1.2, 0.4, 6.0};
		}
		else if (attacking)
		{
			elbow = archer_draw[pose.attack_frame].elbow + vec3{0.0, lift, 0.0};
			hand = archer_draw[pose.attack_frame].hand + vec3{0.0, lift, 0.0};
		}
		else
		{
			const double swing = side < 0 ? -pose.arm_swing : pose.arm_swing;
			elbow = shoulder + limb_direction(0.25 + 0.5 * swing, 0.12, side) * 6.6;
			hand = elbow + limb_direction(0.55 + 0.5 * swing, 0.05, side) * 5.4;
		}
		if (side > 0) bow_hand = hand;
		take(best, capsule(p, shoulder, elbow, 1.9), _material_leather);
		take(best, capsule(p, elbow, hand, 1.7), _material_skin);
		take(best, sphere(p, hand, 1.7), _material_skin);
	}

	// The bow: two curved limbs from the grip, bent toward the archer, and
	// the string between their tips (pulled back to the hand when drawn).
	{
		const vec3 up = attacking ? vec3{0.0, 1.0, 0.0} : normalize({0.0, 0.45, 1.0}); // held upright to shoot, pointing ahead otherwise
		const vec3 back = attacking ? vec3{0.0, 0.0, -1.0} : normalize({0.0, 1.0, -0.45});
		const double pull = attacking ? archer_draw[pose.attack_frame].pull : 0.0;
		vec3 tips[2];
		for (int limb = 0; limb < 2; ++limb)
		{
			const double sign = limb ? -1.0 : 1.0;
			vec3 previous = bow_hand;
			const int segments = 4;
			for (int s = 1; s <= segments; ++s)
			{
				const double t = double(s) / segments;
				vec3 point = bow_hand + up * (sign * 13.0 * t) + back * ((1.5 + 0.25 * pull) * t * t);
				take(best, capsule(p, previous, point, 0.8 - 0.1 * s), _material_wood);
				previous = point;
			}
			tips[limb] = previous;
		}
		vec3 nock = bow_hand + back * (1.5 + pull);
		take(best, capsule(p, tips[0], nock, 0.35), _material_string);
		take(best, capsule(p, nock, tips[1], 0.35), _material_string);
		if (attacking && pose.attack_frame < 3)
		{
			// The arrow rests on the bow hand, its nock on the string.
			vec3 ahead = normalize(bow_hand - nock);
			take(best, capsule(p, nock, bow_hand + ahead * 3.0, 0.4), _material_wood);
			take(best, capsule(p, bow_hand + ahead * 3.0, bow_hand + ahead * 4.6, 0.6), _material_steel);
			take(best, capsule(p, nock, nock + ahead * 2.5, 0.7), _material_feather);
		}
	}

	// Head under a team hood open at the face.
	vec3 head = {0.0, 40.8 + lift, 0.5};
	face(best, p, head);
	double hood = sphere(p, head + vec3{0.0, 0.6, -0.6}, 5.0);
	double opening = sphere(p, head + vec3{0.0, -0.6, 4.2}, 3.6);
	take(best, std::max(hood, -opening), _material_team);
	take(best, capsule(p, head + vec3{0.0, 1.0, -4.5}, head + vec3{0.0, -5.0, -5.5}, 2.0), _material_team); // its tail
	return best;
}

// The deer in model space: on four legs, facing +z; the legs of each
// diagonal pair swing together.
hit deer(vec3 p, const pose &pose)
{
	hit best = {1e9, _material_hide};
	const double lift = pose.bob * 0.5;
	take(best, ellipsoid(p, {0.0, 20.0 + lift, 0.0}, {4.8, 5.2, 10.5}), _material_hide);
	take(best, ellipsoid(p, {0.0, 17.2 + lift, 0.0}, {3.6, 2.2, 8.0}), _material_pale); // the belly
	for (int front = 0; front <= 1; ++front)
	{
		for (int side = -1; side <= 1; side += 2)
		{
			const double swing = (front ? 1 : -1) * side * pose.leg_swing;
			const vec3 hip = {side * 2.6, 18.0 + lift, front ? 7.0 : -7.0};
			const vec3 knee = hip + vec3{0.0, -8.0 * std::cos(swing), 8.0 * std::sin(swing)};
			const vec3 hoof = knee + vec3{0.0, -8.5 * std::cos(swing * 0.5), 8.5 * std::sin(swing * 0.5) - (front ? 0.0 : 0.8)};
			take(best, capsule(p, hip, knee, 1.6), _material_hide);
			take(best, capsule(p, knee, vec3{hoof.x, std::max(hoof.y, 1.0), hoof.z}, 1.1), _material_hide);
			take(best, sphere(p, vec3{hoof.x, std::max(hoof.y, 1.0), hoof.z}, 1.2), _material_boot);
		}
	}
	// The neck rises forward to the head; ears, a short tail, small antlers.
	const vec3 head = {0.0, 34.0 + lift, 14.5};
	take(best, capsule(p, {0.0, 23.0 + lift, 8.0}, head + vec3{0.0, -2.0, -1.5}, 2.6), _material_hide);
	take(best, ellipsoid(p, head, {2.4, 2.6, 3.6}), _material_hide);
	take(best, ellipsoid(p, head + vec3{0.0, -1.2, 3.0}, {1.5, 1.5, 2.0}), _material_pale);
	for (int side = -1; side <= 1; side += 2)
	{
		take(best, ellipsoid(p, head + vec3{side * 2.6, 2.2, -1.2}, {1.6, 0.8, 0.6}), _material_hide);
		take(best, sphere(p, head + vec3{side * 1.6, 0.6, 1.8}, 0.7), _material_eye);
		const vec3 base = head + vec3{side * 1.2, 2.2, -0.6};
		take(best, capsule(p, base, base + vec3{side * 2.2, 5.0, -1.0}, 0.5), _material_wood);
		take(best, capsule(p, base + vec3{side * 1.2, 2.8, -0.5}, base + vec3{side * 0.6, 4.6, 1.6}, 0.45), _material_wood);
	}
	take(best, ellipsoid(p, {0.0, 22.5 + lift, -10.8}, {1.4, 2.2, 1.2}), _material_pale);
	return best;
}

// The chicken: a round body, a raised tail, a red comb, two thin legs.
hit chicken(vec3 p, const pose &pose)
{
	hit best = {1e9, _material_pale};
	const double lift = pose.bob * 0.3;
	take(best, ellipsoid(p, {0.0, 8.5 + lift, 0.0}, {3.6, 3.8, 5.0}), _material_pale);
	take(best, ellipsoid(p, {0.0, 11.5 + lift, -4.6}, {1.6, 3.2, 1.8}), _material_pale);
	const vec3 head = {0.0, 14.2 + lift, 4.2};
	take(best, sphere(p, head, 2.1), _material_pale);
	take(best, capsule(p, head + vec3{0.0, -0.2, 1.8}, head + vec3{0.0, -0.6, 3.4}, 0.6), _material_beak);
	take(best, ellipsoid(p, head + vec3{0.0, 2.0, 0.2}, {0.6, 1.0, 1.6}), _material_comb);
	take(best, sphere(p, head + vec3{0.0, -1.8, 1.8}, 0.6), _material_comb);
	for (int side = -1; side <= 1; side += 2)
	{
		take(best, sphere(p, head + vec3{side * 1.4, 0.5, 1.2}, 0.5), _material_eye);
		const double swing = side < 0 ? pose.leg_swing : -pose.leg_swing;
		const vec3 hip = {side * 1.5, 5.5 + lift, 0.5};
		const vec3 foot = hip + vec3{0.0, -5.0 * std::cos(swing), 5.0 * std::sin(swing)};
		take(best, capsule(p, hip, vec3{foot.x, std::max(foot.y, 0.6), foot.z}, 0.5), _material_beak);
		take(best, capsule(p, vec3{foot.x, 0.6, foot.z}, vec3{foot.x, 0.5, foot.z + 1.6}, 0.45), _material_beak);
	}
	return best;
}

hit figure(figure_kind kind, vec3 p, const pose &pose)
{
	switch (kind)
	{
	case _figure_swordsman: return swordsman(p, pose);
	case _figure_archer: return archer(p, pose);
	case _figure_deer: return deer(p, pose);
	case _figure_chicken: return chicken(p, pose);
	default: return warrior(p, pose);
	}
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

vec3 model_normal(figure_kind kind, vec3 p, const pose &pose)
{
	const double e = 0.01;
	return normalize({figure(kind, p + vec3{e, 0, 0}, pose).distance - figure(kind, p - vec3{e, 0, 0}, pose).distance,
		figure(kind, p + vec3{0, e, 0}, pose).distance - figure(kind, p - vec3{0, e, 0}, pose).distance,
		figure(kind, p + vec3{0, 0, e}, pose).distance - figure(kind, p - vec3{0, 0, e}, pose).distance});
}

// A one-pixel dark outline around the silhouette.
image outline(const image &picture)
{
	image outlined = picture;
	for (int py = 0; py < SPRITE_HEIGHT; ++py)
		for (int px = 0; px < SPRITE_WIDTH; ++px)
		{
			if (picture.opaque(px, py)) continue;
			if (picture.opaque(px - 1, py) || picture.opaque(px + 1, py) || picture.opaque(px, py - 1) || picture.opaque(px, py + 1))
				outlined.set(px, py, OUTLINE_COLOR);
		}
	return outlined;
}

image render(figure_kind kind, double facing, const pose &pose)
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
				hit h = figure(kind, model, pose);
				if (h.distance < 0.02)
				{
					// The light is fixed to the camera, so turn it into model space too.
					vec3 n = model_normal(kind, model, pose);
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

	return outline(result);
}

bool write_png(const std::filesystem::path &path, const image &picture)
{
	return demo_art_write_png(path, SPRITE_WIDTH, SPRITE_HEIGHT, picture.rgba.data());
}

// The key point: the weapon hand's height at the body's centre line.
void key_point(int *x, int *y)
{
	*x = ORIGIN_X;
	*y = ORIGIN_Y - int(std::lround(22.0 * std::cos(ELEVATION)));
}

// The figures' shadow on the landscape: a soft ellipse of 5 x 4 colour-map
// texels (64 world units each), cast away from the sun in the north-west.
constexpr int SHADOW_WIDTH = 5, SHADOW_HEIGHT = 4;

bool write_shadow_png(const std::filesystem::path &path)
{
	std::vector<uint8_t> rgba(size_t(SHADOW_WIDTH) * SHADOW_HEIGHT * 4, 0);
	for (int y = 0; y < SHADOW_HEIGHT; ++y)
		for (int x = 0; x < SHADOW_WIDTH; ++x)
		{
			const double dx = (x + 0.5 - SHADOW_WIDTH / 2.0) / (SHADOW_WIDTH / 2.0), dy = (y + 0.5 - SHADOW_HEIGHT / 2.0) / (SHADOW_HEIGHT / 2.0);
			const double d = std::sqrt(dx * dx + dy * dy);
			rgba[size_t(y * SHADOW_WIDTH + x) * 4 + 3] = uint8_t(std::lround(std::clamp(1.25 - d, 0.0, 1.0) * 160.0));
		}
	return demo_art_write_png(path, SHADOW_WIDTH, SHADOW_HEIGHT, rgba.data());
}

std::string frame_sources(const std::string &sequence, int frames)
{
	int key_x, key_y;
	key_point(&key_x, &key_y);
	std::string text;
	for (int f = 0; f < frames; ++f)
	{
		text += f ? ",\n        {\"shadow\": {\"bitmap\": \"shadow\", \"registration\": [1, 1]}, \"views\": ["
				  : "        {\"shadow\": {\"bitmap\": \"shadow\", \"registration\": [1, 1]}, \"views\": [";
		for (int v = 0; v < FACINGS; ++v)
		{
			char entry[256];
			snprintf(entry, sizeof(entry), "%s{\"bitmap\": \"%s %d view %d\", \"registration\": [%d, %d], \"key\": [%d, %d]}", v ? ", " : "",
				sequence.c_str(), f, v, ORIGIN_X, ORIGIN_Y, key_x, key_y);
			text += entry;
		}
		text += "]}";
	}
	return text;
}

struct sequence_art
{
	const char *name;
	int frames;
	int ticks_per_frame;
	int key_frame; // -1 none
	bool attack;
};

struct figure_art
{
	figure_kind kind;
	const char *name; // file names and the description's comment
	const sequence_art *sequences;
	int sequence_count;
};

const sequence_art warrior_sequences[] = {{"idle", 1, 8, -1, false}, {"walking", WALKING_FRAMES, 4, 2, false}};
const sequence_art fighter_sequences[] = {
	{"idle", 1, 8, -1, false}, {"walking", WALKING_FRAMES, 4, 2, false}, {"attacking", ATTACK_FRAMES, 5, 2, true}};

// Draws a figure's frames and writes its collection description (through a
// temporary file, so a description that exists is complete).
bool write_figure(const std::filesystem::path &folder, const figure_art &art)
{
	const std::string shadow_file = std::string(art.name) + "_shadow.png";
	if (!write_shadow_png(folder / shadow_file)) return false;
	std::string bitmaps = "    {\"name\": \"shadow\", \"image\": \"" + shadow_file + "\", \"storage\": \"shadow\"}";
	for (int s = 0; s < art.sequence_count; ++s)
	{
		const sequence_art &sequence = art.sequences[s];
		for (int f = 0; f < sequence.frames; ++f)
		{
			pose frame_pose = {0.0, 0.0, 0.0, 0.0, sequence.attack ? f : -1};
			if (sequence.frames > 1 && !sequence.attack)
			{
				double phase = 2.0 * PI * f / sequence.frames;
				frame_pose = {0.45 * std::sin(phase), 0.7 * std::sin(phase), std::cos(phase), 0.6 * std::fabs(std::cos(phase)) - 0.3, -1};
			}
			for (int v = 0; v < FACINGS; ++v)
			{
				const std::string name = std::string(sequence.name) + " " + std::to_string(f) + " view " + std::to_string(v);
				const std::string file = std::string(art.name) + "_" + sequence.name + "_" + std::to_string(f) + "_" + std::to_string(v) + ".png";
				if (!write_png(folder / file, render(art.kind, v * PI / 4.0, frame_pose))) return false;
				if (!bitmaps.empty()) bitmaps += ",\n";
				bitmaps += "    {\"name\": \"" + name + "\", \"image\": \"" + file + "\", \"storage\": \"run_length\"}";
			}
		}
	}

	char hue_change[512];
	snprintf(hue_change, sizeof(hue_change),
		"    {\"name\": \"team\", \"hue0\": %d, \"hue1\": %d, \"minimum_saturation\": %d, \"median_hue\": %d, \"primary\": true}", TEAM_HUE0,
		TEAM_HUE1, TEAM_MINIMUM_SATURATION, TEAM_MEDIAN_HUE);
	std::string text = std::string("// Made by demo_art; the demo ") + art.name + "'s collection description for tagtool.\n{\n";
	text += "  \"user_flags\": [\"monsters\"],\n";
	text += "  \"hue_changes\": [\n" + std::string(hue_change) + "\n  ],\n";
	text += "  \"bitmaps\": [\n" + bitmaps + "\n  ],\n";
	text += "  \"sequences\": [\n";
	for (int s = 0; s < art.sequence_count; ++s)
	{
		const sequence_art &sequence = art.sequences[s];
		char head[256];
		snprintf(head, sizeof(head), "    {\"name\": \"%s\", \"views\": 8, \"mirroring\": true, \"ticks_per_frame\": %d,%s \"pixels_to_world\": 0.4,\n",
			sequence.name, sequence.ticks_per_frame,
			sequence.key_frame >= 0 ? (" \"key_frame\": " + std::to_string(sequence.key_frame) + ",").c_str() : "");
		text += head;
		text += "      \"radius\": 8, \"height0\": 0, \"height1\": 46, \"frames\": [\n" + frame_sources(sequence.name, sequence.frames) + "\n      ]}";
		text += s + 1 < art.sequence_count ? ",\n" : "\n";
	}
	text += "  ]\n}\n";

	return demo_art_write_description(folder, art.name, text);
}

// ---------------------------------------------------------------- the arrow

constexpr int ARROW_HALF_LENGTH = 11; // pixels from the middle to the head

// A line of `color` from a to b (screen pixels), one pixel wide.
void draw_line(image &picture, double ax, double ay, double bx, double by, rgb8 color)
{
	const int steps = std::max(1, int(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay)))));
	for (int step = 0; step <= steps; ++step)
	{
		const double t = double(step) / steps;
		const int x = int(std::floor(ax + (bx - ax) * t)), y = int(std::floor(ay + (by - ay) * t));
		if (x >= 0 && y >= 0 && x < SPRITE_WIDTH && y < SPRITE_HEIGHT) picture.set(x, y, color);
	}
}

// The arrow in flight seen `facing` radians from its front, its middle at
// the sprite's origin.
image draw_arrow(double facing)
{
	const double dx = std::sin(facing) * ARROW_HALF_LENGTH, dy = std::cos(facing) * ARROW_HALF_LENGTH * std::sin(ELEVATION);
	const double cx = ORIGIN_X + 0.5, cy = ORIGIN_Y - 10.5;
	image picture;
	draw_line(picture, cx - dx, cy - dy, cx + dx, cy + dy, material_colors[_material_wood]);
	// The fletching: two short vanes at the tail.
	const double tx = cx - dx, ty = cy - dy;
	draw_line(picture, tx, ty - 1.5, tx + dx * 0.25, ty + dy * 0.25 - 1.5, material_colors[_material_feather]);
	draw_line(picture, tx, ty + 1.5, tx + dx * 0.25, ty + dy * 0.25 + 1.5, material_colors[_material_feather]);
	// The head.
	const double hx = cx + dx, hy = cy + dy;
	draw_line(picture, hx - 1.0, hy, hx + 1.0, hy, material_colors[_material_steel]);
	draw_line(picture, hx, hy - 1.0, hx, hy + 1.0, material_colors[_material_steel]);
	return outline(picture);
}

// An arrow stuck in the ground, seen from above, with its shadow.
image draw_arrow_stain(void)
{
	const double cx = ORIGIN_X + 0.5, cy = ORIGIN_Y - 10.5;
	image picture;
	for (int y = -2; y <= 2; ++y)
		for (int x = -3; x <= 3; ++x)
		{
			if (x * x * 4 + y * y * 9 <= 36) picture.set(int(cx) + x, int(cy) + y, {74, 60, 44}); // the torn ground
		}
	draw_line(picture, cx, cy, cx + 6, cy - 5, material_colors[_material_wood]);
	draw_line(picture, cx + 5, cy - 6, cx + 7, cy - 4, material_colors[_material_feather]);
	return outline(picture);
}

bool write_arrow(const std::filesystem::path &folder)
{
	std::string bitmaps, flight;
	for (int v = 0; v < FACINGS; ++v)
	{
		const std::string name = "arrow view " + std::to_string(v), file = "arrow_" + std::to_string(v) + ".png";
		if (!write_png(folder / file, draw_arrow(v * PI / 4.0))) return false;
		bitmaps += "    {\"name\": \"" + name + "\", \"image\": \"" + file + "\", \"storage\": \"run_length\"},\n";
		char entry[200];
		snprintf(entry, sizeof(entry), "%s{\"bitmap\": \"%s\", \"registration\": [%d, %d], \"key\": [%d, %d]}", v ? ", " : "", name.c_str(),
			ORIGIN_X, ORIGIN_Y - 10, ORIGIN_X, ORIGIN_Y - 10);
		flight += entry;
	}
	if (!write_png(folder / "arrow_stain.png", draw_arrow_stain())) return false;
	bitmaps += "    {\"name\": \"arrow stain\", \"image\": \"arrow_stain.png\", \"storage\": \"run_length\"}";

	char stain_frame[200];
	snprintf(stain_frame, sizeof(stain_frame), "{\"bitmap\": \"arrow stain\", \"registration\": [%d, %d], \"key\": [%d, %d]}", ORIGIN_X,
		ORIGIN_Y - 10, ORIGIN_X, ORIGIN_Y - 10);
	std::string text = "// Made by demo_art; the demo arrow's collection description for tagtool.\n{\n";
	text += "  \"user_flags\": [\"projectiles\"],\n";
	text += "  \"bitmaps\": [\n" + bitmaps + "\n  ],\n";
	text += "  \"sequences\": [\n";
	text += "    {\"name\": \"arrow\", \"views\": 8, \"mirroring\": true, \"ticks_per_frame\": 4, \"pixels_to_world\": 0.4,\n";
	text += "      \"radius\": 2, \"height0\": 0, \"height1\": 2, \"frames\": [\n        [" + flight + "]\n      ]},\n";
	text += "    {\"name\": \"arrow stain\", \"views\": 1, \"ticks_per_frame\": 4, \"pixels_to_world\": 0.4,\n";
	text += "      \"frames\": [\n        [" + std::string(stain_frame) + "]\n      ]}\n";
	text += "  ]\n}\n";

	return demo_art_write_description(folder, "arrow", text);
}

} // namespace

int main(int argc, char **argv)
{
	// The window icon goes to a header of its own.
	if (argc == 3 && std::string(argv[1]) == "--icon") return write_program_icon_header(argv[2]) ? 0 : 1;
	if (argc != 2)
	{
		fprintf(stderr, "usage: demo_art FOLDER | demo_art --icon HEADER\n");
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

	// The warrior last: the build waits for its description.
	const figure_art figures[] = {
		{_figure_swordsman, "swordsman", fighter_sequences, 3},
		{_figure_archer, "archer", fighter_sequences, 3},
		{_figure_deer, "deer", warrior_sequences, 2},
		{_figure_chicken, "chicken", warrior_sequences, 2},
		{_figure_warrior, "warrior", warrior_sequences, 2},
	};
	static_assert(sizeof(figures) / sizeof(figures[0]) == NUMBER_OF_FIGURES);
	for (const figure_art &art : figures)
	{
		if (art.kind == _figure_warrior && (!write_arrow(folder) || !demo_art_write_dialog_elements(folder) || !demo_art_write_shell_art(folder) ||
										   !demo_art_write_lobby_art(folder) || !demo_art_write_bar_art(folder) || !demo_art_write_menu_art(folder) ||
										   !demo_art_write_network_art(folder) ||
										   !demo_art_write_story_art(folder)))
			return 1;
		if (!write_figure(folder, art)) return 1;
	}
	return 0;
}
