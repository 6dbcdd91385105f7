#pragma once
// The picture of a company's round seal, drawn when the key carries none of its own.
#include <string>

namespace tbm {

// A round red seal as Chinese company seals look: a ring, the organisation's name around the
// upper rim reading clockwise, a five-pointed star in the middle and, when given, a line of
// text below the star (for example "电子签章"). Transparent outside the strokes; PNG bytes,
// pixels wide and high. Names of any length fit: long ones get narrower characters.
// Throws TbmError when the picture cannot be drawn (no memory, no font at all).
std::string DrawSealPicture(const std::string& organisation, const std::string& bottomLine = {}, int pixels = 600);

}  // namespace tbm
