#pragma once

// Registers (and removes again) the parts that the measurement GUI and the
// component GUI take from each other; done when libORQ.so is loaded.
void gORQ_RegisterGuiParts();
void gORQ_UnregisterGuiParts();
