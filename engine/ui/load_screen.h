#pragma once
// The level's load screen art: a random sprite of the level's load-screen art set, centred,
// showing one frame per loading stage. The level in the engine core draws it through the hooks
// this installs.

// Installs the load screen's art for every level of the program.
void InstallLoadScreenArt();
