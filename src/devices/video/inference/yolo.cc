/*
 * Turns the raw output grid of a YOLO model into labelled candidates. ParseMetadata reads the
 * model's description and refuses any that would make the later indexing or division go wrong; the
 * decoding functions rely on those checks and do not repeat them. HandleYolo then runs the whole
 * path: ParseBoxes decodes each slot with ParseBox, the suppression helpers thin the boxes out,
 * and YoloToCandidates applies the threshold and attaches labels and colours.
 */
#include "devices/video/inference/yolo.h"

#include <cmath>
#include <limits>

#include "base/error.h"
#include "devices/video/inference/suppression.h"
#include "value/json.h"

namespace velmor::inference::yolo {
namespace {

// Mirrors the JSON keys before any checking. An absent key keeps its default and is judged by
// ParseMetadata, so a missing "num" is refused as 0.
struct MetadataFile {
  int classes = 0;
  std::vector<std::string> labels;
  std::vector<std::vector<double>> colors;
  int num = 0;
  std::vector<double> anchors;
  std::vector<int> inp_size;
  std::vector<int> out_size;

  static constexpr auto kFields =
      Fields(Field("classes", &MetadataFile::classes), Field("labels", &MetadataFile::labels),
             Field("colors", &MetadataFile::colors), Field("num", &MetadataFile::num),
             Field("anchors", &MetadataFile::anchors), Field("inp_size", &MetadataFile::inp_size),
             Field("out_size", &MetadataFile::out_size));
};

// Numbers after the third are ignored. The zeros from a short list make ParseMetadata refuse an
// out_size, while an inp_size is not checked.
Layer ToLayer(const std::vector<int>& sizes) {
  if (sizes.size() < 3) return {};
  return {sizes[0], sizes[1], sizes[2]};
}

// Cut toward zero, then the low 8 bits: 300 is 44 and -1 is 255.
uint8_t ToChannel(double value) {
  // Truncating first matters for small negatives: -0.5 becomes 0, where adding 256 to it would
  // give 255. fmod keeps the sign, hence the correction below.
  double low = std::fmod(std::trunc(value), 256);
  // An infinite value has no remainder and arrives here as NaN, which must not reach the integer
  // cast.
  if (std::isnan(low)) return 0;
  if (low < 0) low += 256;
  return static_cast<uint8_t>(low);
}

// A short list becomes black instead of being dropped, so the colours stay aligned with the class
// indices.
image::Color ToColor(const std::vector<double>& numbers) {
  if (numbers.size() < 3) return {0, 0, 0};
  return {ToChannel(numbers[0]), ToChannel(numbers[1]), ToChannel(numbers[2])};
}

double Sigmoid(double t) { return 1 / (1 + std::exp(-t)); }

}  // namespace

Result<Metadata> ParseMetadata(std::string_view text) {
  const MetadataFile file = TRY(json::Decode<MetadataFile>(text));
  Metadata metadata{.classes = file.classes,
                    .labels = file.labels,
                    .entries_per_block = file.num,
                    .anchors = file.anchors,
                    .input = ToLayer(file.inp_size),
                    .output = ToLayer(file.out_size)};
  for (const auto& color : file.colors) metadata.colors.push_back(ToColor(color));

  // Must precede the EntrySize call below, which divides by this number.
  if (metadata.entries_per_block < 1) return Error("YOLO metadata: num must be at least 1");
  if (metadata.classes < 0) return Error("YOLO metadata: negative number of classes");
  if (metadata.output.width < 1 || metadata.output.height < 1) {
    return Error("YOLO metadata: out_size must give a grid of at least one cell");
  }
  // Doubled as size_t because 2 * 1073741824 does not fit an int. ParseBox reads anchors 2 * slot
  // and 2 * slot + 1.
  const size_t anchors = 2 * static_cast<size_t>(metadata.entries_per_block);
  if (metadata.anchors.size() < anchors) {
    return Errorf("YOLO metadata: {} slots need {} anchors", metadata.entries_per_block, anchors);
  }
  // The 64-bit 5 keeps the sum from overflowing for a huge class count. With 125 channels and 5
  // slots, a slot has 25 values, enough for 20 classes.
  if (metadata.EntrySize() < int64_t{5} + metadata.classes) {
    return Errorf("YOLO metadata: {} values per slot cannot hold {} classes", metadata.EntrySize(),
                  metadata.classes);
  }
  // The cast cannot wrap, since negative counts were refused above. Surplus labels and colours are
  // accepted.
  const auto classes = static_cast<size_t>(metadata.classes);
  if (metadata.labels.size() < classes || metadata.colors.size() < classes) {
    return Errorf("YOLO metadata: {} classes need as many labels and colors", classes);
  }
  return metadata;
}

std::vector<double> Softmax(std::span<const float> scores) {
  double largest = std::numeric_limits<double>::lowest();
  for (float score : scores) largest = std::max(largest, static_cast<double>(score));
  std::vector<double> probabilities;
  probabilities.reserve(scores.size());
  double sum = 0;
  // Subtracting the largest score makes the greatest exponent 0: scores 1000 and 1000 give 1 and
  // 1, sum 2, and so 0.5 each. An empty span never reaches the division.
  for (float score : scores) sum += probabilities.emplace_back(std::exp(score - largest));
  for (double& probability : probabilities) probability /= sum;
  return probabilities;
}

// Expects at least 5 + classes values and an anchor pair for the slot, as ParseMetadata ensures.
Box ParseBox(int column, int row, int slot, std::span<const float> values,
             const Metadata& metadata) {
  const double width = metadata.output.width;
  const double height = metadata.output.height;
  // The sigmoid lies between 0 and 1, which holds the centre inside its own cell: column 3 with a
  // raw 0 in a grid 13 wide gives 3.5 / 13.
  const double x = (column + Sigmoid(values[0])) / width;
  const double y = (row + Sigmoid(values[1])) / height;
  // The raw value scales the anchor exponentially: ln 2 with an anchor of 1 cell gives a box 2
  // cells wide, so half of it is 1 / 13 of the picture. A raw 1000 gives infinity.
  const double half_width =
      std::exp(static_cast<double>(values[2])) * metadata.anchors[2 * slot] / width * 0.5;
  const double half_height =
      std::exp(static_cast<double>(values[3])) * metadata.anchors[2 * slot + 1] / height * 0.5;

  Box box{.rect = {{x - half_width, y - half_height}, {x + half_width, y + half_height}},
          .confidence = Sigmoid(values[4]),
          .classes = Softmax(values.subspan(5, static_cast<size_t>(metadata.classes)))};
  for (size_t i = 0; i < box.classes.size(); ++i) {
    // The test for -1 comes first, as it would be no valid index. With >=, the last of several
    // equal classes wins.
    if (box.max_class_index < 0 ||
        box.classes[i] >= box.classes[static_cast<size_t>(box.max_class_index)]) {
      box.max_class_index = static_cast<int>(i);
    }
  }
  return box;
}

Result<std::vector<Box>> ParseBoxes(const ModelOutput& output, const Metadata& metadata) {
  const int64_t slot_size = metadata.EntrySize();
  std::vector<Box> boxes;
  for (const Tensor& grid : output) {
    if (grid.shape.size() != 3) return Error("unexpected YOLO output shape");
    const int64_t rows = grid.shape[0];
    const int64_t columns = grid.shape[1];
    const int64_t channels = grid.shape[2];
    // A larger grid passes and its surplus is ignored. The number of values is compared as well,
    // because the shape alone does not prove that they are there: 13x13x7 needs 1183.
    if (rows < metadata.output.height || columns < metadata.output.width ||
        channels < metadata.entries_per_block * slot_size ||
        static_cast<int64_t>(grid.values.size()) < rows * columns * channels) {
      return Errorf("YOLO output {}x{}x{} is smaller than the model's {}x{}x{}", columns, rows,
                    channels, metadata.output.width, metadata.output.height,
                    metadata.entries_per_block * slot_size);
    }

    const std::span<const float> values(grid.values);
    for (int row = 0; row < metadata.output.height; ++row) {
      for (int column = 0; column < metadata.output.width; ++column) {
        // Steps by the tensor's own columns and channels, not the metadata's, so a larger grid is
        // still read correctly. In a 13x13x7 grid, row 1 and column 3 start at (13 + 3) * 7 = 112.
        const int64_t cell = (row * columns + column) * channels;
        for (int slot = 0; slot < metadata.entries_per_block; ++slot) {
          boxes.push_back(ParseBox(column, row, slot,
                                   values.subspan(static_cast<size_t>(cell + slot * slot_size),
                                                  static_cast<size_t>(slot_size)),
                                   metadata));
        }
      }
    }
  }
  return boxes;
}

// The boxes must have been decoded with this same metadata, since their class indices pick its
// labels and colours unchecked.
std::vector<Candidate> YoloToCandidates(const std::vector<Box>& boxes, const Metadata& metadata,
                                        double confidence) {
  std::vector<Candidate> candidates;
  for (const Box& box : boxes) {
    // A box without a class has probability 0, and no label even below a negative confidence.
    if (box.max_class_index < 0) continue;
    const auto index = static_cast<size_t>(box.max_class_index);
    const double probability = box.confidence * box.classes[index];
    // Negated so that a NaN probability is skipped too; one equal to the threshold is also
    // dropped.
    if (!(probability > confidence)) continue;
    candidates.push_back({.rect = box.rect,
                          .label = metadata.labels[index],
                          .class_index = box.max_class_index,
                          .probability = probability,
                          .color = metadata.colors[index]});
  }
  return candidates;
}

Result<std::vector<Candidate>> HandleYolo(const ModelOutput& output, const Metadata& metadata,
                                          double confidence) {
  std::vector<Box> boxes = TRY(ParseBoxes(output, metadata));
  // Thinning comes before the filters, so that a box removed here can no longer suppress another
  // one that it covers.
  KeepContenders(boxes, confidence);
  TRY(GeneralFilter(boxes));
  TRY(ClassFilter(boxes));
  return YoloToCandidates(boxes, metadata, confidence);
}

}  // namespace velmor::inference::yolo
