#pragma once
// Checks a picture that came from outside (a download) before anything draws it.

#include <string>

namespace mh
{

/// Whether the file decodes as a PNG or JPEG picture of at least 1 and at most maxSide pixels a
/// side. A file that is not a picture, is cut short or is absurdly large is refused.
bool isUsablePicture(const std::string& path, int maxSide = 2048);

} // namespace mh
