#pragma once

#include <string_view>

namespace wardlark
{

// The simple mask language, used to match request paths, process names and captured values.
// A mask is a glob read against the whole text, case-sensitively:
//   #        one digit 0-9
//   ?        any one character
//   *        any run of characters, also an empty one
//   [set]    any run of characters from `set`, also an empty one; "[!set]" a run of characters
//            not in `set`; the set holds plain characters up to the next "]", without ranges
//   other    that very character
// A mask never matches an empty text, and an empty mask matches nothing. A mask containing any
// of the pairs "*?", "*#", "*[", "**", "]?", "]#", "][", "]*" is rejected and matches nothing,
// as is one with a "[" that has no "]" or an empty set ("[]", "[!]").
//
// Every way of splitting the text among the runs is considered, so "x.txt.txt" matches
// "*.txt". Without recursion: a mask without sets is matched by two pointers with one backtrack
// point (linear in the text for the usual masks), one with sets by following every state of
// the mask at once. Either takes at most O(length(text) * length(mask)) steps and
// O(length(mask)) memory, whatever the mask.
//
// Returns true when `text` matches `mask`. Never throws; safe to call from any thread.
bool MatchesMask(std::string_view text, std::string_view mask) noexcept;

} // namespace wardlark
