#pragma once

#include <cstdint>

// Code tables of the coded targets: for each kind (12, 14 or 20 ring
// segments) the code word of every point number; bit i of a word set means
// segment i is filled. The 12- and 14-segment tables are complete. Of the
// 20-segment table only numbers 1 to 258 are known exactly (its later
// excluded words are not), so larger numbers of that kind have no code here:
// a target printed with a guessed word would read back as another number.
namespace ORQ_CodeTables {

// Whether the segment count is one of the three kinds.
bool IsKnownKind(int bitCount);

// Nominal size of the kind's table (148, 517, 24794); 0 for other counts.
int NominalSize(int bitCount);

// Numbers 1 to this value have a code here (148, 517, 258); 0 for other counts.
int KnownSize(int bitCount);

// Largest number the coded-target page offers (147, 516, 258); 0 otherwise.
int MaxUsableNumber(int bitCount);

// Code word of a point number; -1 when the kind is unknown or the number lies
// outside 1 to KnownSize.
int32_t CodeWord(int bitCount, int number);

// The word passes the construction rules 1 to 3 (smallest rotation, even
// number of set bits, no cyclic zero run longer than n / 2 - 1).
bool MeetsBaseConditions(uint32_t word, int bitCount);

} // namespace ORQ_CodeTables
