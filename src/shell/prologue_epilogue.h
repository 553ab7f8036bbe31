// prologue_epilogue: a map's prologue and epilogue screens.
#pragma once

#include "cseries.h"

// Shows the map's prologue; returns when it has ended.
void display_mesh_prologue(tag mesh_tag);
// Shows the epilogue of the finished map and requests what follows (the
// main menu, or the next level).
void display_mesh_epilogue(tag mesh_tag);
