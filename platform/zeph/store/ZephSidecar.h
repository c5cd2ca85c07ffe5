// Target observations of one image, in a small text file beside the image
// (README.md, "Observation files"). Target detection is the kernel's own
// business; these files stand in for it.
#pragma once

#include <string>
#include <vector>

namespace zeph {
namespace compute {

struct SidecarTarget {
  int number = 0;
  double x = 0, y = 0; // pixels
  bool coded = false;
};

// The observation file of an image: the image's path with ".zobs" appended.
std::string ZephSidecarPath(const std::string& imagePath);

// Strict reader: false with a line-numbered reason in *error and `out`
// untouched for anything but a complete, well-formed file.
bool ZephParseSidecar(const std::string& text, std::vector<SidecarTarget>* out, std::string* error);
bool ZephReadSidecar(const std::string& path, std::vector<SidecarTarget>* out, std::string* error);

std::string ZephFormatSidecar(const std::vector<SidecarTarget>& targets);
// Written to a temporary file and renamed, so a reader never sees half a file.
bool ZephWriteSidecar(const std::string& path, const std::vector<SidecarTarget>& targets, std::string* error);

} // namespace compute
} // namespace zeph
