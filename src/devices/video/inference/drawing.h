// Frames and labels of detections, painted onto a copy of the picture.

#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/image/image.h"
#include "base/result.h"
#include "devices/video/inference/candidate.h"

namespace velmor::inference {

inline constexpr double kLabelFontSize = 14;
// A label is drawn with at most its first characters: these run far past the widest picture, and
// each costs a glyph to draw.
inline constexpr size_t kMostLabelCharacters = 1024;

// A new picture: `picture` with a green frame around each candidate and, at the frame's top-left
// corner, a green block with the label and its confidence in black, cut to kMostLabelCharacters.
// Later candidates paint over earlier ones.
image::Image DrawCandidatesOnImage(const std::vector<Candidate>& candidates,
                                   const image::Image& picture);

// The same, drawn onto `picture` itself: a camera's picture may take hundreds of megabytes. The
// context is checked after each candidate, so that a request's processor bound ends a list that
// would take too long; its failure leaves the candidates drawn so far.
Status DrawCandidates(const Context& context, const std::vector<Candidate>& candidates,
                      image::Image& picture);

// Copies `picture` onto `canvas` at the origin, its pixels replacing the canvas's.
void DrawImage(image::Image& canvas, const image::Image& picture);

// Paints the box's colour onto the frame between its two rectangles.
void DrawBoundingBox(image::Image& canvas, const BoundingBox& box);

// Replaces the canvas from the box's outer corner with a block of the box's colour holding `text`
// in black, as wide as the text and as high as the font size below the frame's inner edge.
Status DrawLabelForBoundingBox(image::Image& canvas, std::string_view text, double font_size,
                               const BoundingBox& box);

}  // namespace velmor::inference
