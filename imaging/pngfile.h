#pragma once
// Pictures written as PNG files (through libavcodec's PNG encoder): 8-bit RGB, the
// transparency byte dropped.

#include <string>
#include <vector>

#include "imaging/img.h"

// The PNG file's bytes for image; TError "Could not write PNG!" when the encoder fails or
// the image is empty.
std::vector<unsigned char> EncodePng(const TImg& image);
// EncodePng written to path; TError "Could not write file!" when the file cannot be written.
void WritePng(const TImg& image, const std::string& path);
