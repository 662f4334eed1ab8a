// Detections of a YOLO (version 2) model: one output grid of cells, each holding a fixed number of
// box slots with raw coordinates, an objectness score and one score per class.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devices/video/inference/candidate.h"
#include "devices/video/inference/tensor.h"

namespace velmor::inference::yolo {

// Width, height and channels, read from the first three numbers of a list; all 0 from fewer.
struct Layer {
  int width = 0;
  int height = 0;
  int channels_per_block = 0;
};

// The model's metadata file, a JSON object with keys in any letter case.
struct Metadata {
  int classes = 0;
  std::vector<std::string> labels;   // By class index.
  std::vector<image::Color> colors;  // By class index.
  int entries_per_block = 0;         // Box slots per cell.
  std::vector<double> anchors;       // Width and height of each slot, in cells.
  Layer input;
  Layer output;

  // The values of one slot: x, y, width, height, objectness, then one score per class.
  int EntrySize() const { return output.channels_per_block / entries_per_block; }
};

// Also refuses metadata that cannot decode an output: no slots, too few anchors, or too few
// values, labels or colours for its classes.
Result<Metadata> ParseMetadata(std::string_view text);

struct Box {
  Rectangle rect;               // In fractions of the picture.
  double confidence = 0;        // The objectness; 0 once suppressed.
  std::vector<double> classes;  // Probabilities, summing to 1.
  int max_class_index = -1;     // -1 without classes.

  int ClassIndex() const { return max_class_index; }
};

// Probabilities from raw scores, without overflow for large ones.
std::vector<double> Softmax(std::span<const float> scores);

// Decodes slot `slot` of the cell at column `column` and row `row`.
Box ParseBox(int column, int row, int slot, std::span<const float> values,
             const Metadata& metadata);

// Every slot of the grid, batch by batch, row by row, column by column: each tensor of the output
// is the grid of one batch, of rows, columns and channels. Fails for an output that is not made of
// grids, or one smaller than the metadata's.
Result<std::vector<Box>> ParseBoxes(const ModelOutput& output, const Metadata& metadata);

// The boxes whose class probability is above `confidence`, in grid order.
std::vector<Candidate> YoloToCandidates(const std::vector<Box>& boxes, const Metadata& metadata,
                                        double confidence);

// Suppresses boxes inside better ones, then keeps those above `confidence`; a box without a finite
// place or objectness is none. Fails with kErrProcessorTimeExceeded once the thread's processor
// bound is spent.
Result<std::vector<Candidate>> HandleYolo(const ModelOutput& output, const Metadata& metadata,
                                          double confidence);

}  // namespace velmor::inference::yolo
