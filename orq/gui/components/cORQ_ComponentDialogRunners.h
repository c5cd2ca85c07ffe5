#pragma once

// Lets the catalogue pages open the editing, exchange and point selection
// dialogs: registers the runners of cORQ_ComponentDialogs.h. Call once before
// the gallery is shown (the library's GUI start does).
void gORQ_RegisterComponentDialogs();
