// monster_items: what a unit carries and the experience that counts.
//
// Owns the rules of a unit's items: what it may pick up (its ammunition, a
// charge for the artifact in hand, an item into the hand or the held list),
// taking an item, the items a new unit is given from its definition's
// projectile group, applying the item in hand (switch_monster_artifact: the
// artifact's charges, expiry, flags, an override definition with its speed,
// mana, float bits, local effect and refreshed action), the speed a held
// artifact allows, charges for the status display, the effect modifiers in
// force, and the relevant experience (own kills, damage taken, and the
// captains nearby).
//
// Items are dormant projectiles (objects of owner kind dormant projectile
// whose owner index is their projectile definition) kept invisible while
// carried; the item in hand is monster_data.carrying_object_index, the held
// list monster_data.held_object_indexes. An item's object state holds its
// charges (-1 until drawn), its expiry the seconds a timed artifact has left.
//
// Lifetimes: nothing of its own; it works on the unit records and objects.
//
// Lock step: all of it; draws come from vael_random in the order the rules
// give (charges, counts and appearing fractions of initial items).
#pragma once

#include <cstdint>

#include "cseries.h"

enum
{
	CAPTAIN_EXPERIENCE_SCAN_DISTANCE = 4096,
	MAXIMUM_RELEVANT_EXPERIENCE = 5,
	EFFECT_MODIFIER_COUNT = 16
};

// _monster_could_pick_up_..._flag (monsters.h), 0 when it cannot.
uint16_t monster_could_pick_up_object(int16_t monster_index, int16_t object_index, int16_t object_identifier);
// The could-pick-up flags, or 0 when refused.
uint16_t give_object_to_monster(int16_t monster_index, int16_t object_index);
void give_artifacts_from_projectile_group(int16_t monster_index, int16_t projectile_group_type);
void switch_monster_artifact(int16_t monster_index);
void calculate_monster_speed(int16_t monster_index);
// A unit that carries several items and holds some, whose item in hand
// cannot be put away: it cannot switch to another (the inventory orders
// leave it out).
bool monster_cannot_holster_carried_item(int16_t monster_index);
int16_t get_monster_artifact_charges(int16_t monster_index);
int16_t get_monster_artifact_charges_max(int16_t monster_index);
// The 16 effect modifiers (8.8, by damage kind) in force for the unit.
void get_monster_effect_modifiers(int16_t monster_index, int16_t modifiers[EFFECT_MODIFIER_COUNT]);
int16_t get_relevant_experience(int16_t monster_index);
