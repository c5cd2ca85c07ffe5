// Code tables of the coded targets, shared by the sheet writer (which prints
// the ring of a number) and the target detector (which reads a ring back):
// for each kind (12, 14 or 20 ring segments) the code word of every point
// number; bit i of a word set means segment i is filled. Standard library
// only.
//
// The 12- and 14-segment tables are complete. The 20-segment table is known
// exactly for the numbers 1 to 650: its construction rules, the exclusion
// rule and the first excluded words up to 4203 fix every word below 4205;
// further numbers of that kind have no code here, since a target printed
// with a guessed word would read back as another number.
#pragma once

#include <cstdint>

namespace zeph {
namespace codes {

// Whether the segment count is one of the three kinds.
bool IsKnownKind(int bitCount);

// Nominal size of the kind's table (148, 517, 24794); 0 for other counts.
int NominalSize(int bitCount);

// Numbers 1 to this value have a code here (148, 517, 650); 0 for other counts.
int KnownSize(int bitCount);

// Largest number the coded-target page offers (147, 516, 650); 0 otherwise.
int MaxUsableNumber(int bitCount);

// Code word of a point number; -1 when the kind is unknown or the number lies
// outside 1 to KnownSize.
int32_t CodeWord(int bitCount, int number);

// The point number whose ring reads as `word` in any rotation (bits above
// the kind's count must be clear); 0 when no number of the known table has
// that ring.
int NumberOfRing(int bitCount, uint32_t word);

// Radii of the kind's ring in dot radii as the sheet writer prints them
// (without a retro-reflective gap): 2 to 3 for 12 and 14 segments, 2.5 to 4
// for 20.
void RingRadii(int bitCount, double* inner, double* outer);

// The smallest of the word's cyclic rotations within bitCount bits.
uint32_t SmallestRotation(uint32_t word, int bitCount);

// The word passes the construction rules 1 to 3 (smallest rotation, even
// number of set bits, no cyclic zero run longer than n / 2 - 1).
bool MeetsBaseConditions(uint32_t word, int bitCount);

} // namespace codes
} // namespace zeph
