// monster_update: the units' tick and their actions.
//
// update_monsters (update_monsters_13 at game-play version 1300) runs once
// a game tick: first the slow schedule of one slice of the table (the units
// whose index is congruent to the game time modulo 64: visibility, the
// celebration of a winning team, the path refresh and the target scan; the
// visibility buffers swap when index 0 comes round), then every unit on the
// map in table order: its animation, a new path when it needs one, its
// timers, its artifact's expiry, its confusion, the handler of its action
// and its mana.
//
// An action is entered only through set_monster_action, which takes the
// action's sequence, rate and shape flags from one table row per action
// (monster_action_settings, below), draws the row's random numbers, forgets
// the path and the target as the row says and sets the action's timer;
// set_most_appropriate_monster_action chooses the action that follows one
// that ended. Animation drives timing: the object's key and last frames
// (animate_object) tell when a celebration loop, a pick-up or a flinch
// ends.
//
// State: none of its own beyond the unit and object records. Lock step:
// every random number is vael_random, in the order of the rules, including
// the draws set_object_shape makes for a random first frame or phase.
#pragma once

#include <cstdint>

enum
{
	SCAN_FOR_TARGETS_COUNT = 64,
	HEALING_TIME = 75,
	HOLD_TIME = 1590,
	STONING_TIME = 45,
	PARALYSIS_TIME = 30,
	PARALYSIS_RECOVERY_TIME = 30,
	IDLE_SEQUENCE_TRANSITION_FRACTION = 16384,
	MINIMUM_PICK_UP_DISTANCE = 256,
	NORMAL_ANIMATION_RATE = 256
};

void update_monsters(void);
void update_monsters_13(void);

// Whether the slow schedule's target scan and switch would leave every
// record as it is (the caller has passed over busy and ordered units).
bool periodic_target_scan_changes_nothing(int16_t monster_index);

void set_monster_action(int16_t monster_index, int16_t action, int16_t permutation);
void set_most_appropriate_monster_action(int16_t monster_index);
void set_monster_movement_animation(int16_t monster_index, int16_t permutation);
void make_monster_celebrate(int16_t monster_index);
void make_monster_taunt(int16_t monster_index);

// The two clearing steps actions (and attacks) share.
void monster_forget_path(int16_t monster_index);
void monster_forget_target(int16_t monster_index);

// The handlers of the actions that are neither movement nor attack.
void monster_idle(int16_t monster_index);
void monster_picking_up(int16_t monster_index);
void monster_being_healed(int16_t monster_index);
void monster_being_held(int16_t monster_index);
void monster_paralyzed(int16_t monster_index);
void monster_being_propelled(int16_t monster_index);

// Whether the unit's definition has a sequence in that slot.
bool monster_has_sequence(int16_t monster_index, int16_t sequence_slot);
